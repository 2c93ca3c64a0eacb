#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fat_drives_linux.hpp"
#include "verification/fingerprint.hpp"
#include "file_sink/sha256.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class FatDriveCheck : public testing::DriveTest {
 protected:

  // A quick check of the files through one run's cache; gives the bytes it read.
  std::uint64_t quick_check(const fs::path& game, const std::vector<ExpectedFile>& files) {
    std::uint64_t read = 0;
    const auto progress = [&](const VerificationProgressEvent& e) { read = e.total_bytes_verified; };
    RunVerificationCache cache(scratch / "verified-file-hashes-v1.json");
    auto outcomes = verify_expected_files(game, files, flag, std::nullopt, progress, &cache, false, false);
    EXPECT_TRUE(outcomes) << outcomes.error();
    for (const auto& outcome : outcomes.value_or(std::vector<VerificationOutcome>{})) EXPECT_FALSE(outcome.mismatch);
    return read;
  }

  DownloadCancelFlag flag;
};

// A client on a FAT or exFAT drive is read once: a file the system forgot and numbered afresh
// since is still the file that was hashed, by its size and times.
TEST_P(FatDriveCheck, AQuickCheckAfterACacheDropReadsNothingAgain) {
  const fs::path game = root / "Game";
  std::vector<ExpectedFile> files;
  std::uint64_t total = 0;
  for (const std::string name : {"Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "Battle.net.dll"}) {
    const std::string content(3000 + files.size() * 1000, static_cast<char>('a' + files.size()));
    testing::write_text(game / name, content);
    files.push_back(ExpectedFile{*HostedPath::parse(name), kUpdatesSource,
                                 FileEntry{fs::path(name).filename().string(), name, content.size(), "",
                                           sha256_hex(content), "mpq"}});
    total += content.size();
  }
  EXPECT_EQ(quick_check(game, files), total);
  if (!forget()) GTEST_SKIP() << "the system's caches cannot be dropped here";
  EXPECT_EQ(quick_check(game, files), 0u);

  // Its size and times still decide: a file written anew since, longer, is read again.
  fs::remove(game / "Battle.net.dll");
  testing::write_text(game / "Battle.net.dll", std::string(6000, 'x'));
  files.back().entry.hash = sha256_hex(std::string(6000, 'x'));
  files.back().entry.size = 6000;
  EXPECT_EQ(quick_check(game, files), 6000u);
}

INSTANTIATE_TEST_SUITE_P(Drives, FatDriveCheck, ::testing::ValuesIn(testing::drive_cases()), testing::drive_case_name);

class NtfsDriveCheck : public testing::DriveTest {};

// NTFS keeps a file's number as long as the file, through ntfs-3g as on Windows: a file replaced
// by another of the same size with its times put back is another file to its fingerprint, and
// its hash is not taken from the cache.
TEST_P(NtfsDriveCheck, AReplacementOfTheSameSizeWithItsTimesPutBackIsAnotherFile) {
  const fs::path file = root / "Data" / "common.MPQ";
  testing::write_text(file, "original bytes");
  const auto before = read_file_fingerprint(file);
  const auto written = fs::last_write_time(file);
  testing::write_text(root / "Data" / "replacement", "replaced bytes");
  fs::rename(root / "Data" / "replacement", file);
  fs::last_write_time(file, written);
  const auto after = read_file_fingerprint(file);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_TRUE(after->modified_nanos == before->modified_nanos);
  EXPECT_TRUE(before->identity && before->changed);
  EXPECT_FALSE(*after == *before);
}

INSTANTIATE_TEST_SUITE_P(Drives, NtfsDriveCheck,
                         ::testing::Values(testing::DriveCase{"NTFS", testing::FatKind::Ntfs, "fuseblk"}),
                         testing::drive_case_name);

// Where numbers last, a fingerprint names the file by its number and change time, as before.
TEST(FingerprintRulesTest, AnOrdinaryFileIsNamedByItsNumberAndChangeTime) {
  testing::ScratchFolder scratch;
  testing::write_text(scratch / "file", "bytes");
  const auto identity = platform::read_file_identity(scratch / "file");
  const auto fingerprint = read_file_fingerprint(scratch / "file");
  ASSERT_TRUE(identity && fingerprint);
  EXPECT_EQ(fingerprint->identity, std::to_string(identity->volume) + ":" + std::to_string(identity->file_index >> 32) +
                                       ":" + std::to_string(identity->file_index & 0xFFFFFFFFu));
  EXPECT_TRUE(fingerprint->changed);
}

}  // namespace
}  // namespace velmoran
