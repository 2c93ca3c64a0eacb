#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace velmoran
