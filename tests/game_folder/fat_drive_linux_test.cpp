#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game_folder/extra_relocation.hpp"
#include "support/client_fixture.hpp"
#include "support/fat_drives_linux.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class ExtrasOnFatDrive : public testing::DriveTest {};

// Extra files of a client on a FAT or exFAT drive are saved aside, never over a file saved
// before, although the drive has neither the no-replace rename nor second names.
TEST_P(ExtrasOnFatDrive, ExtraFilesAreSavedWithoutReplacingEarlierOnes) {
  testing::ClientFixture folder(root / "WoW");
  folder.client().file("Data/x.MPQ", "new").file("_savedData/Data/x.MPQ", "older");
  DownloadCancelFlag flag;
  auto moved = relocate_extra_files(folder.root(), {}, "move", flag, nullptr);
  ASSERT_TRUE(moved) << moved.error();
  for (const auto& failed : moved->resolution.failed_files) ADD_FAILURE() << failed.path << ": " << failed.error;
  EXPECT_EQ(moved->resolution.completed_files, std::vector<std::string>{"Data/x.MPQ"});
  EXPECT_EQ(testing::read_text(folder.root() / "_savedData/Data/x (1).MPQ"), "new");
  EXPECT_EQ(testing::read_text(folder.root() / "_savedData/Data/x.MPQ"), "older");
  EXPECT_FALSE(fs::exists(folder.root() / "Data/x.MPQ"));
}

INSTANTIATE_TEST_SUITE_P(Drives, ExtrasOnFatDrive, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
