#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "setup/clone_paths.hpp"
#include "support/child_program.hpp"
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
                                         ": This clone source contains a linked or redirected path: " + linked.string() +
                                         ". Choose a folder without directory links.");
  auto missing = validate_clone_paths(scratch / "none", scratch / "Copy");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not inspect the clone source: ")) << missing.error();
}

// What the guard refuses in a clone source it words as a clone source's, never as a destination's.
TEST_F(ClonePathsTest, RefusalsInTheSourceNameItAsACloneSource) {
  testing::write_text(scratch / "elsewhere.MPQ", "x");
  fs::create_hard_link(scratch / "elsewhere.MPQ", source / "Data" / "second-name.MPQ");
  fs::create_directories(scratch / "real-Interface");
  fs::create_directory_symlink(scratch / "real-Interface", source / "Interface");
  struct Case {
    fs::path path;
    std::string message;
  };
  const fs::path linked_file = source / "Data" / "second-name.MPQ";
  const fs::path linked_folder = source / "Interface";
  const fs::path outside = source / ".." / "elsewhere.MPQ";
  const Case cases[] = {
      {linked_file, "This clone source file is linked to another file: " + linked_file.string() +
                        ". Choose a clone source without linked files."},
      {linked_folder / "x.wtf", "This clone source contains a linked or redirected path: " + linked_folder.string() +
                                    ". Choose a folder without directory links."},
      {outside, "The clone source path must stay inside the source game folder: " + outside.string()},
  };
  for (const Case& c : cases) {
    auto checked = read_clone_source_path(source, c.path);
    ASSERT_FALSE(checked) << c.path;
    EXPECT_EQ(checked.error().message, "Could not safely read the clone source " + c.path.string() + ": " + c.message);
  }
}

// A bind mount shows a folder under a second path whose text shares nothing with the first, and
// whose parent is where it is mounted: only the folders' identities tell where a destination
// below it lies.
TEST_F(ClonePathsTest, DestinationsBelowBindMounts) {
  const fs::path games = scratch / "Games";
  const fs::path inner_source = games / "WoW";
  fs::create_directories(inner_source / "Data" / "enUS");
  const fs::path holder = scratch / "Holder";
  const fs::path held_source = holder / "Data" / "Held";
  fs::create_directories(held_source / "Data" / "enUS");
  fs::create_directories(scratch / "elsewhere");
  const fs::path mounts = scratch / "mnt";
  struct Bind {
    fs::path shown;
    std::string at;
  };
  const std::vector<Bind> binds = {
      {source / "Data", "data"}, {source, "source"}, {games, "parent"},
      {scratch / "elsewhere", "other"}, {holder / "Data", "holder-data"},
  };
  for (const Bind& bind : binds) fs::create_directories(mounts / bind.at);
  struct Case {
    fs::path source;
    fs::path destination;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {source, mounts / "data" / "copy7", false},
      {source, mounts / "data" / "enUS" / "copy7", false},
      {source, mounts / "source" / "Copy", false},
      {inner_source, mounts / "parent" / "WoW" / "Copy", false},
      {inner_source, mounts / "parent", false},
      {source, mounts / "other" / "Copy", true},
      // The other way round: the source lies in the destination's Data folder.
      {mounts / "holder-data" / "Held", holder, false},
  };

  std::vector<std::string> arguments = {VELMORAN_CLONE_PATHS_IN_NAMESPACE};
  for (const Bind& bind : binds) {
    arguments.insert(arguments.end(), {"--bind", bind.shown.string(), (mounts / bind.at).string()});
  }
  for (const Case& c : cases) arguments.insert(arguments.end(), {"--check", c.source.string(), c.destination.string()});
  constexpr int kNoMount = 3;
  const fs::path output = scratch / "answers.txt";
  auto probe = testing::ChildProgram::start(std::move(arguments), output);
  ASSERT_TRUE(probe);
  const auto status = probe->wait();
  ASSERT_TRUE(status && WIFEXITED(*status)) << testing::describe_status(status);
  const std::string answers = testing::read_text(output);
  if (WEXITSTATUS(*status) == kNoMount) GTEST_SKIP() << "no bind mount possible here";
  ASSERT_EQ(WEXITSTATUS(*status), 0) << answers;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(answers.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].accepted ? "accepted" : std::string(kSeparate)) << cases[i].destination;
  }
  // Outside the child's namespace nothing is mounted, the mount points are plain empty folders,
  // and a destination below one of them is accepted.
  EXPECT_TRUE(validate_clone_paths(source, mounts / "data" / "copy7"));
  EXPECT_FALSE(fs::exists(source / "Data" / "copy7"));
}

}  // namespace
}  // namespace velmoran
