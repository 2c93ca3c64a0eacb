#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>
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

class RetireInTwoSteps : public testing::DriveTest {};

// A retirement that ends inside a move the drive takes in two steps (between them, or right
// after the second) leaves neither a second name of the file, which every later update would
// refuse, nor an empty file under the retired file's name: the next retirement ends with one
// copy of it, retired, with one name.
TEST_P(RetireInTwoSteps, ARunEndedInsideAMoveIsPutRightByTheNext) {
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "ended after the second step" : "ended between the steps");
    const fs::path game = root / (after ? "after" : "between");
    testing::write_text(game / "Data/Patch-Velmoran-1.MPQ", "first data");
    testing::write_text(game / "Data/common.MPQ", "kept");
    DownloadCancelFlag flag;
    {
      const testing::EndInsideTwoStepMoves ending(after);
      EXPECT_THROW(static_cast<void>(retire_update_files(game, {"Data/Patch-Velmoran-1.MPQ"}, flag)),
                   testing::EndedInsideAMove);
    }
    auto next = retire_update_files(game, {"Data/Patch-Velmoran-1.MPQ"}, flag);
    ASSERT_TRUE(next) << next.error();
    std::vector<std::pair<std::string, testing::FoundFile>> retired;
    for (auto& [path, file] : testing::files_below(game)) {
      if (path.starts_with("_savedData/")) {
        EXPECT_TRUE(path.starts_with("_savedData/Retired patches ")) << path;
        retired.emplace_back(path.substr(path.find('/', 11) + 1), file);
      } else {
        EXPECT_EQ(path, "Data/common.MPQ");
      }
    }
    const std::vector<std::pair<std::string, testing::FoundFile>> once = {{"Data/Patch-Velmoran-1.MPQ", {"first data", 1}}};
    EXPECT_EQ(retired, once);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, RetireInTwoSteps, ::testing::ValuesIn(testing::drive_cases_with_ntfs()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
