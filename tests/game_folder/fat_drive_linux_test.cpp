#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "game_folder/extra_relocation.hpp"
#include "platform/os_error.hpp"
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

class ExtrasMovedInTwoSteps : public testing::DriveTest {};

// Where the drive has no no-replace rename, a file is saved aside in two steps: a second name
// (NTFS) or an empty file of the launcher's own under the new name (FAT, exFAT), then the move.
// A run that ends between the two, or right after the second, leaves nothing the next run trips
// over: that run ends with the file saved aside once, under its own name, with one name, and no
// empty file or record of the move anywhere. The empty file is known for the launcher's by what
// the record tells of it, also once the drive has forgotten it and numbered it afresh.
TEST_P(ExtrasMovedInTwoSteps, ARunEndedInsideAMoveIsPutRightByTheNext) {
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "ended after the second step" : "ended between the steps");
    testing::ClientFixture folder(root / (after ? "after" : "between"));
    folder.client().file("evil.dll", "evil bytes");
    const auto client = testing::files_below(folder.root());
    DownloadCancelFlag flag;
    {
      const testing::EndInsideTwoStepMoves ending(after);
      EXPECT_THROW(static_cast<void>(relocate_extra_files(folder.root(), {}, "move", flag, nullptr)),
                   testing::EndedInsideAMove);
    }
    // As the time that passes before the next run does, where the system lets the test ask.
    static_cast<void>(forget());
    auto next = relocate_extra_files(folder.root(), {}, "move", flag, nullptr);
    ASSERT_TRUE(next) << next.error();
    for (const auto& failed : next->resolution.failed_files) ADD_FAILURE() << failed.path << ": " << failed.error;
    EXPECT_TRUE(next->resolution.remaining_files.empty());
    auto expected = client;
    expected.erase("evil.dll");
    expected["_savedData/evil.dll"] = {"evil bytes", 1};
    auto found = testing::files_below(folder.root());
    // The note of the saved files is written by the run that saved one.
    if (!after) {
      ASSERT_TRUE(found.contains("_savedData/README.txt"));
      expected["_savedData/README.txt"] = found["_savedData/README.txt"];
    }
    EXPECT_EQ(found, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, ExtrasMovedInTwoSteps, ::testing::ValuesIn(testing::drive_cases_with_ntfs()),
                         testing::drive_case_name);

class RefusedMoveOntoOwnFile : public testing::DriveTest {};

// On FAT and exFAT a file is saved aside by a move over the launcher's own empty file under the
// new name. A drive that refuses that move as it would a taken name (EEXIST, ENOTEMPTY; none of
// this machine's drivers does, so the refusal is given at the step) has no taken name: the file
// fails once as a move the drive does not support, stays where it was, no numbered name is tried
// and no empty file is left.
TEST_P(RefusedMoveOntoOwnFile, IsAMoveTheDriveDoesNotSupportAndNoTakenName) {
  for (const int refusal : {EEXIST, ENOTEMPTY}) {
    SCOPED_TRACE(refusal);
    testing::ClientFixture folder(root / ("refused " + std::to_string(refusal)));
    folder.client().file("evil.dll", "evil bytes");
    const auto client = testing::files_below(folder.root());
    DownloadCancelFlag flag;
    int tries = 0;
    Result<ExtraFileRelocation> moved = fail("not run");
    {
      const testing::RefuseSecondMoveSteps refusing(refusal, &tries);
      moved = relocate_extra_files(folder.root(), {}, "move", flag, nullptr);
    }
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(moved->resolution.completed_files.empty());
    ASSERT_EQ(moved->resolution.failed_files.size(), 1u);
    EXPECT_EQ(moved->resolution.failed_files[0].path, "evil.dll");
    EXPECT_NE(moved->resolution.failed_files[0].error.find(os_error_text(ENOTSUP)), std::string::npos)
        << moved->resolution.failed_files[0].error;
    auto found = testing::files_below(folder.root());
    std::erase_if(found, [](const auto& file) { return file.first == "_savedData/README.txt"; });
    EXPECT_EQ(found, client);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, RefusedMoveOntoOwnFile, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
