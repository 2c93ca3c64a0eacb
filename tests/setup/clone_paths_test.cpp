#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/clone_paths.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparate = "The clone location must be separate from the source game folder.";

class ClonePathsTest : public testing::ScratchTest {
 protected:
  void SetUp() override { fs::create_directories(source / "Data" / "enUS"); }
  fs::path source = scratch / "WoW";
};

TEST_F(ClonePathsTest, DestinationsAndTheirAnswer) {
  fs::create_directories(scratch / "elsewhere");
  fs::create_directory_symlink(source, scratch / "to-source");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "to-elsewhere");
  struct Case {
    fs::path destination;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {scratch / "WoW Copy", ""},
      {scratch / "to-elsewhere" / "Copy", ""},
      {source, std::string(kSeparate)},
      {scratch / "WoW/", std::string(kSeparate)},
      {source / "Copy", std::string(kSeparate)},
      {scratch.path(), std::string(kSeparate)},
      {scratch / "to-source", std::string(kSeparate)},
      {scratch / "to-elsewhere",
       "This destination contains a linked or redirected path: " + (scratch / "to-elsewhere").string() +
           ". Choose a folder without directory links."},
      {scratch / "missing" / "Copy", "Choose an existing parent folder for the clone: " + (scratch / "missing").string()},
      {"/", "Choose a destination parent folder."},
  };
  for (const Case& c : cases) {
    auto checked = validate_clone_paths(source, c.destination);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.destination << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.destination;
      EXPECT_EQ(checked.error().message, c.message) << c.destination;
    }
  }
  EXPECT_FALSE(fs::exists(scratch / "WoW Copy"));
}

TEST_F(ClonePathsTest, LinkedSourceFoldersAreRefused) {
  fs::remove_all(source / "Data" / "enUS");
  fs::create_directories(scratch / "real-enUS");
  fs::create_directory_symlink(scratch / "real-enUS", source / "Data" / "enUS");
  auto checked = validate_clone_paths(source, scratch / "Copy");
  ASSERT_FALSE(checked);
  const fs::path linked = source / "Data" / "enUS";
  EXPECT_EQ(checked.error().message, "Could not safely read the clone source " + linked.string() +
                                         ": This destination contains a linked or redirected path: " + linked.string() +
                                         ". Choose a folder without directory links.");
  auto missing = validate_clone_paths(scratch / "none", scratch / "Copy");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not inspect the clone source: ")) << missing.error();
}

// A bind mount shows the source under a second path: a destination below that path lies inside
// the source although the two path texts share nothing.
TEST_F(ClonePathsTest, ADestinationInsideABindMountOfTheSourceIsRefused) {
  const fs::path mount_point = scratch / "Mounted";
  fs::create_directories(mount_point);
  enum : int { kRefused = 0, kAccepted = 1, kOtherMessage = 2, kNoMount = 3 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mount namespace of its own (with a user namespace where the test does not run as
    // root), so the bind mount is never seen outside this child.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoMount);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoMount);
    if (::mount(source.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(kNoMount);
    auto checked = validate_clone_paths(source, mount_point / "Copy");
    if (checked) ::_exit(kAccepted);
    ::_exit(checked.error().message == kSeparate ? kRefused : kOtherMessage);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no bind mount possible here";
  EXPECT_EQ(WEXITSTATUS(status), kRefused);
  // Outside the child's namespace nothing is mounted, and the same destination is accepted.
  EXPECT_TRUE(validate_clone_paths(source, mount_point / "Copy"));
}

}  // namespace
}  // namespace velmoran
