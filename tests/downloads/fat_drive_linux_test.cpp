#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "downloads/download_publish.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/fat_drives_linux.hpp"
#include "support/test_app.hpp"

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

INSTANTIATE_TEST_SUITE_P(Drives, PublishOnFatDrive, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

}  // namespace
}  // namespace velmoran
