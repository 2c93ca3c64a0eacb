#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "game_update/update_retirement.hpp"
#include "support/fat_drives_linux.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class RetireOnFatDrive : public testing::DriveTest {
};

// An update on a FAT or exFAT drive finishes: its superseded files are moved aside, although the
// drive has neither the no-replace rename nor second names.
TEST_P(RetireOnFatDrive, SupersededUpdateFilesAreMovedAside) {
  const fs::path game = root / "WoW";
  testing::write_text(game / "Data/enUS/Patch-enUS-Velmoran-1.MPQ", "first update");
  testing::write_text(game / "Data/Patch-Velmoran-1.MPQ", "first data");
  DownloadCancelFlag flag;
  auto retired =
      retire_update_files(game, {"Data/enUS/Patch-enUS-Velmoran-1.MPQ", "Data/Patch-Velmoran-1.MPQ"}, flag);
  ASSERT_TRUE(retired) << retired.error();
  ASSERT_TRUE(retired->folder);
  EXPECT_EQ(testing::read_text(*retired->folder / "Data/enUS/Patch-enUS-Velmoran-1.MPQ"), "first update");
  EXPECT_EQ(testing::read_text(*retired->folder / "Data/Patch-Velmoran-1.MPQ"), "first data");
  EXPECT_FALSE(fs::exists(game / "Data/enUS/Patch-enUS-Velmoran-1.MPQ"));
  EXPECT_FALSE(fs::exists(game / "Data/Patch-Velmoran-1.MPQ"));
}

INSTANTIATE_TEST_SUITE_P(Drives, RetireOnFatDrive, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
