#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "downloads/download_engine.hpp"
#include "downloads/download_publish.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/fat_drives_linux.hpp"
#include "support/test_app.hpp"
#include "file_sink/sha256.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class PublishOnFatDrive : public testing::DriveTest {
};

// A download onto a FAT or exFAT drive is published although the system forgot its part file
// and numbered it afresh between the verification and the move: its size and times tell it is
// the verified file.
TEST_P(PublishOnFatDrive, AVerifiedDownloadIsPublishedAcrossACacheDrop) {
  auto app = testing::make_test_app(scratch / "data");
  const fs::path game = root / "WoW";
  const fs::path destination = game / "Battle.net.dll";
  const fs::path part = destination.string() + ".part";
  testing::write_text(part, "hosted bytes of the file");
  DownloadCancelFlag flag;
  auto folder = HeldFolder::open(game);
  ASSERT_TRUE(folder) << folder.error();
  auto verified = verify_downloaded_file(**app, **folder, part, "Battle.net.dll", flag);
  ASSERT_TRUE(verified) << verified.error();
  if (!forget()) GTEST_SKIP() << "the system's caches cannot be dropped here";

  auto published =
      publish_download(**app, game, **folder, part, destination, "Battle.net.dll", verified->fingerprint, flag);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(testing::read_text(destination), "hosted bytes of the file");
  EXPECT_FALSE(fs::exists(part));
}

// A repaired file that lies under another spelling than listed (DATA/EXPANSION4.mpq for
// Data/expansion4.MPQ) is replaced under its own spelling, which the folder's listing gives:
// a drive that ignores letter case would take the listed one too, and exfat-fuse would then
// keep the new bytes apart from the file's own name. The next checks, full and quick, find it
// intact, and it is the one file of that name.
TEST_P(PublishOnFatDrive, ARepairedFileIsReplacedUnderItsOwnSpelling) {
  auto app = testing::make_test_app(scratch / "data");
  const fs::path game = root / "WoW";
  const fs::path own = game / "DATA" / "EXPANSION4.mpq";
  const std::string hosted(3000, 'h');
  testing::write_text(own, std::string(3000, 'd'));
  const std::vector<ExpectedFile> files = {ExpectedFile{
      *HostedPath::parse("Data/expansion4.MPQ"), kGameFilesSource,
      FileEntry{"expansion4.MPQ", "Data/expansion4.MPQ", hosted.size(), "", sha256_hex(hosted), "mpq"}}};
  DownloadCancelFlag flag;
  RunVerificationCache cache(scratch / "verified-file-hashes-v1.json");
  auto damaged = verify_expected_files(game, files, flag, std::nullopt, {}, &cache, true, false);
  ASSERT_TRUE(damaged && damaged->size() == 1) << (damaged ? "" : damaged.error().message);
  ASSERT_TRUE((*damaged)[0].mismatch);

  HeldFolders held(game);
  auto place = held.place("Data/expansion4.MPQ", nullptr);
  ASSERT_TRUE(place) << place.error();
  EXPECT_EQ(place->path, own);
  const fs::path part = place->path.string() + ".part";
  testing::write_text(part, hosted);
  auto verified = verify_downloaded_file(**app, *place->folder, part, "Data/expansion4.MPQ", flag);
  ASSERT_TRUE(verified) << verified.error();
  auto published = publish_download(**app, game, *place->folder, part, place->path, "Data/expansion4.MPQ",
                                    verified->fingerprint, flag);
  ASSERT_TRUE(published) << published.error();

  EXPECT_EQ(testing::read_text(own), hosted);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game / "DATA")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"EXPANSION4.mpq"});
  for (const bool full : {true, false}) {
    auto next = verify_expected_files(game, files, flag, std::nullopt, {}, &cache, full, false);
    ASSERT_TRUE(next && next->size() == 1);
    EXPECT_FALSE((*next)[0].mismatch) << (full ? "full check" : "quick check");
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, PublishOnFatDrive, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

// FAT32 through fusefat stamps a file with the time of its rename. Part files that a killed run
// left complete and verified, written well before the next run moves them, are published by that
// run, each hashed once more where it lies and recorded, without a request: the run after finds
// them in place. One large file, published alone, and one small one, published in a group.
class DownloadOntoRestampingDrive : public testing::DriveTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [path, bytes] : hosted()) files.emplace_back("launcher/updates/" + path, bytes);
    service_.start(files);
  }
  static void TearDownTestSuite() { service_.stop(); }

  static std::vector<std::pair<std::string, std::string>> hosted() {
    return {{"Data/enUS/large.MPQ", std::string(300 << 10, 'L')}, {"Data/small.MPQ", std::string(1000, 's')}};
  }

  static testing::SuiteService service_;
};

testing::SuiteService DownloadOntoRestampingDrive::service_;

TEST_P(DownloadOntoRestampingDrive, APartFileTheMoveRestampsIsHashedOnceMoreAndRecorded) {
  ASSERT_TRUE(service_.ready());
  testing::TestAppOptions options;
  options.service = service_->settings();
  auto app = testing::make_test_app(scratch / "data", options);
  const fs::path game = root / "WoW";
  const auto month_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  const std::time_t month_ago_seconds = std::time(nullptr) - 30 * 24 * 60 * 60;
  std::vector<FileToDownload> files;
  for (const auto& [path, bytes] : hosted()) {
    const fs::path part = game / (path + ".part");
    testing::write_text(part, bytes);
    // The bytes on the drive first: a write the driver takes later would stamp the file anew.
    const int written = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(written, 0);
    ASSERT_EQ(::fsync(written), 0);
    ::close(written);
    // Both times: fusefat keeps neither when one of them is left as it is.
    const timespec times[2] = {{month_ago_seconds, 0}, {month_ago_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), times, 0), 0);
    ASSERT_LT(fs::last_write_time(part), month_ago + std::chrono::hours(1)) << path;
    files.push_back(FileToDownload{path, "updates", bytes.size(), sha256_hex(bytes)});
  }

  auto done = run_download_list(**app, game, files, std::nullopt, (*app)->cancel_flag);
  ASSERT_TRUE(done) << done.error();
  if (fs::last_write_time(game / files[0].path) < month_ago + std::chrono::hours(1)) {
    GTEST_SKIP() << "this drive keeps a file's time when it moves it";
  }
  RunVerificationCache next_run(scratch / "data" / "verified-file-hashes-v1.json");
  for (const auto& [path, bytes] : hosted()) {
    EXPECT_TRUE(testing::read_text(game / path) == bytes) << path;
    EXPECT_FALSE(fs::exists(game / (path + ".part"))) << path;
  }
  for (const FileToDownload& file : files) EXPECT_TRUE(is_verified_in_place(game, file, next_run)) << file.path;
  EXPECT_EQ(service_->requests()["paths"], nlohmann::json::object());
  // Hashed twice each, every hash beginning with its event at 0 bytes: before the move, and once
  // more where it lies.
  std::map<std::string, int> hashed;
  for (const auto& event : app->events.named("verification-progress")) {
    const auto payload = event.json();
    if (payload["currentFileBytes"] == 0) ++hashed[payload["currentFilePath"].get<std::string>()];
  }
  EXPECT_EQ(hashed, (std::map<std::string, int>{{"Data/enUS/large.MPQ", 2}, {"Data/small.MPQ", 2}}));
}

// The real FAT32 drive only: the other drives keep a file's time on a rename.
std::vector<testing::DriveCase> fusefat_cases() {
  auto cases = testing::drive_cases();
  std::erase_if(cases, [](const testing::DriveCase& drive) { return drive.real != testing::FatKind::Fat32; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drives, DownloadOntoRestampingDrive, ::testing::ValuesIn(fusefat_cases()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
