#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/file_system_rules.hpp"
#include "platform/open_folder.hpp"
#include "support/fat_drives_linux.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

class FatDriveTest : public testing::DriveTest {
};

// A move that must never replace a file: onto a free name it moves and leaves nothing behind,
// onto a taken name it refuses and leaves both files as they were.
TEST_P(FatDriveTest, MovesWithoutReplacingAndWithoutSecondNames) {
  testing::write_text(root / "Data/enUS/Patch-enUS-1.MPQ", "retired");
  testing::write_text(root / "Data/enUS/Patch-enUS-2.MPQ", "also retired");
  testing::write_text(root / "_savedData/taken.MPQ", "kept");
  auto data = OpenFolder::open(root / "Data/enUS");
  ASSERT_TRUE(data) << data.error();
  auto saved = OpenFolder::open(root / "_savedData");
  ASSERT_TRUE(saved) << saved.error();

  struct Case {
    std::string from;
    std::string to;
    bool moves;
  };
  const Case cases[] = {
      {"Patch-enUS-1.MPQ", "taken.MPQ", false},
      {"Patch-enUS-1.MPQ", "Patch-enUS-1.MPQ", true},
      {"missing.MPQ", "missing.MPQ", false},
  };
  for (const Case& c : cases) {
    auto moved = data->move_without_replacing(c.from, *saved, c.to);
    EXPECT_EQ(moved.has_value(), c.moves) << c.from << " -> " << c.to << ": " << (moved ? 0 : moved.error());
  }
  // The path form takes the same way.
  EXPECT_TRUE(move_without_replacing(root / "Data/enUS/Patch-enUS-2.MPQ", root / "_savedData/Patch-enUS-2.MPQ"));
  auto refused = move_without_replacing(root / "_savedData/Patch-enUS-2.MPQ", root / "_savedData/taken.MPQ");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists_error(refused.error())) << refused.error();

  EXPECT_EQ(testing::read_text(root / "_savedData/taken.MPQ"), "kept");
  EXPECT_EQ(testing::read_text(root / "_savedData/Patch-enUS-1.MPQ"), "retired");
  EXPECT_EQ(testing::read_text(root / "_savedData/Patch-enUS-2.MPQ"), "also retired");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "_savedData")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Patch-enUS-1.MPQ", "Patch-enUS-2.MPQ", "taken.MPQ"}));
  EXPECT_TRUE(fs::is_empty(root / "Data/enUS"));
}

// A file the system forgot and numbered afresh is still known as the file it was: its
// fingerprint parts that last (size, times, volume) are read again the same, while a file held
// open across the drop keeps its number.
TEST_P(FatDriveTest, AFileKeepsWhatLastsAcrossACacheDrop) {
  testing::write_text(root / "Data/common.MPQ", "common bytes");
  testing::write_text(root / "Data/held.MPQ", "held bytes");
  auto data = OpenFolder::open(root / "Data");
  ASSERT_TRUE(data) << data.error();
  auto held = data->hold_file("held.MPQ");
  ASSERT_TRUE(held) << held.error();
  const auto before = read_file_identity(root / "Data/common.MPQ");
  const auto held_before = held->identity();
  ASSERT_TRUE(before && held_before);
  EXPECT_FALSE(before->lasting_numbers);
  const FileSystemRules rules = file_system_rules(root);
  EXPECT_FALSE(rules.lasting_numbers);
  EXPECT_EQ(rules.name, GetParam().type);

  if (!forget()) GTEST_SKIP() << "the system's caches cannot be dropped here";
  const auto after = read_file_identity(root / "Data/common.MPQ");
  const auto held_after = held->identity();
  ASSERT_TRUE(after && held_after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->modified, before->modified);
  EXPECT_EQ(after->volume, before->volume);
  EXPECT_EQ(held_after->file_index, held_before->file_index);
  // What the drop does: the file let go has another number now, whatever is made of it (a FUSE
  // driver forgets a file in its own time, so only the stand-in's is sure to by now).
  if (!real_) {
    EXPECT_NE(after->file_index, before->file_index);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, FatDriveTest, ::testing::ValuesIn(testing::drive_cases()), testing::drive_case_name);

class DriveRulesTest : public testing::DriveTest {};

// exfat-fuse and ntfs-3g show the same type in the mount table; the device's own type tells them
// apart, so NTFS keeps the check by file number that FAT and exFAT cannot have, and its second
// names are known without trying.
TEST_P(DriveRulesTest, EachDriveIsKnownByItsOwnRules) {
  testing::write_text(root / "Data/common.MPQ", "common bytes");
  const bool ntfs = GetParam().real == testing::FatKind::Ntfs || GetParam().type == "NTFS";
  const FileSystemRules rules = file_system_rules(root);
  EXPECT_EQ(rules.name, GetParam().type);
  EXPECT_EQ(rules.lasting_numbers, ntfs);
  EXPECT_EQ(rules.hard_links, std::optional<bool>(ntfs));
  const auto identity = read_file_identity(root / "Data/common.MPQ");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->lasting_numbers, ntfs);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveRulesTest, ::testing::ValuesIn(testing::drive_cases_with_ntfs()),
                         testing::drive_case_name);

// The scratch folder's own file system keeps its files' numbers, and its fingerprint rules stay.
TEST(FileSystemRulesLinuxTest, AnOrdinaryFolderKeepsItsNumbers) {
  testing::ScratchFolder scratch;
  testing::write_text(scratch / "file", "bytes");
  EXPECT_TRUE(file_system_rules(scratch.path()).lasting_numbers);
  const auto identity = read_file_identity(scratch / "file");
  ASSERT_TRUE(identity);
  EXPECT_TRUE(identity->lasting_numbers);
}

}  // namespace
}  // namespace velmoran::platform
