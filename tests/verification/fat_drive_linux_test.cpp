#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

class RespelledFileCheck : public testing::DriveTest {
 protected:
  DownloadCancelFlag flag;
};

// A drive that ignores letter case finds Data/expansion4.MPQ where DATA/EXPANSION4.mpq lies, but
// exfat-fuse keeps what it read under each spelling apart: a change made under the file's own
// spelling is not seen through the listed one. Every check reaches the file by the spelling its
// folder's listing gives, so a file damaged or cut short under its own name is found, by a full
// check and by a quick one alike, also right after a check that had read it.
TEST_P(RespelledFileCheck, AFileChangedUnderItsOwnSpellingIsFound) {
  struct Case {
    std::string change;
    std::function<void(const fs::path&)> make;
    bool full;
  };
  // Changed later than the drive's clock steps (two seconds on FAT), as a player's change is;
  // both times are given, since exfat-fuse takes no time that is left as it was.
  const auto later = [](const fs::path& file) {
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    const struct timespec times[2] = {{now.st_mtim.tv_sec + 3600, 0}, {now.st_mtim.tv_sec + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const auto damage = [&](const fs::path& file) {
    // On the disk before its time is set: a driver sets a file's time when it writes it out.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "damaged", 7, 100), 7);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
    later(file);
  };
  const auto cut = [&](const fs::path& file) {
    fs::resize_file(file, 1000);
    later(file);
  };
  const std::vector<Case> cases = {
      {"damaged", damage, true}, {"damaged", damage, false}, {"cut short", cut, true}, {"cut short", cut, false}};
  const std::string content(4000, 'm');
  const std::string listed = "Data/expansion4.MPQ";
  const std::vector<ExpectedFile> files = {ExpectedFile{
      *HostedPath::parse(listed), kGameFilesSource,
      FileEntry{"expansion4.MPQ", listed, content.size(), "", sha256_hex(content), "mpq"}}};
  int round = 0;
  for (const Case& c : cases) {
    const fs::path game = root / ("Game" + std::to_string(round++));
    const fs::path own = game / "DATA" / "EXPANSION4.mpq";
    testing::write_text(own, content);
    RunVerificationCache cache(scratch / ("cache" + std::to_string(round) + ".json"));
    // A check that reads the file first, as the check before the change did.
    auto first = verify_expected_files(game, files, flag, std::nullopt, {}, &cache, false, false);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_FALSE((*first)[0].mismatch) << c.change;
    c.make(own);
    auto next = verify_expected_files(game, files, flag, std::nullopt, {}, &cache, c.full, false);
    ASSERT_TRUE(next) << next.error();
    ASSERT_EQ(next->size(), 1u);
    EXPECT_TRUE((*next)[0].mismatch) << c.change << (c.full ? ", full check" : ", quick check");
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, RespelledFileCheck, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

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
