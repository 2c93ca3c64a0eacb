#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "downloads/download_publish.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/fat_drives_linux.hpp"
#include "support/test_app.hpp"
#include "file_sink/sha256.hpp"
#include "verification/verification_engine.hpp"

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

}  // namespace
}  // namespace velmoran
