#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "downloads/download_publish.hpp"
#include "game_folder/hosted_file.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class DownloadPublish : public testing::ScratchTest {
 protected:
  fs::path game = scratch / "game";
  fs::path cache_path = scratch / "data" / std::string(kVerificationCacheFileName);
  std::unique_ptr<testing::TestApp> app = testing::make_test_app(scratch / "data");
  DownloadCancelFlag flag;
};

// The record of a published download is made from what the file was right after its move,
// through the handle held across it: a file changed after that by a program that puts the
// last-write time back, or another file put in its place, is never taken as verified.
TEST_F(DownloadPublish, AFileChangedBetweenItsMoveAndItsRecordIsNotRecordedAsVerified) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> after_move;
    bool in_place;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"rewritten with its time put back",
       [](const fs::path& file) { testing::rewrite_hiding_the_change(file, "HOSTED BYTES OF THE FILE"); }, false},
      {"replaced by a copy of the same size and time",
       [this](const fs::path& file) {
         const auto written = fs::last_write_time(file);
         testing::write_text(scratch / "twin", "hosted bytes of the file");
         fs::rename(scratch / "twin", file);
         fs::last_write_time(file, written);
       },
       false},
  };
  const std::string content = "hosted bytes of the file";
  fs::create_directories(cache_path.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = "Data/" + c.name + ".MPQ";
    const fs::path destination = game / relative;
    const fs::path part = destination.string() + ".part";
    testing::write_text(part, content);
    // What the check of the part file answers, taken when its bytes were hashed.
    const auto verified = read_file_fingerprint(part);
    ASSERT_TRUE(verified);
    auto root = HeldFolder::open(game);
    ASSERT_TRUE(root);
    auto folder = HeldFolder::open_in(*root, "Data");
    ASSERT_TRUE(folder);
    auto installed = publish_download(**app, game, **folder, part, destination, relative, *verified, flag);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(testing::read_text(destination), content);
    ASSERT_FALSE(fs::exists(part));

    c.after_move(destination);
    const FileToDownload entry{relative, "updates", content.size(), sha256_hex(content)};
    {
      RunVerificationCache cache(cache_path);
      auto recorded =
          record_installed_download(game, *HostedFile::parse(entry), destination, *verified, *installed, cache);
      ASSERT_TRUE(recorded) << recorded.error();
      ASSERT_TRUE(cache.save_pending());
    }
    RunVerificationCache next_run(cache_path);
    EXPECT_EQ(is_verified_in_place(game, entry, next_run), c.in_place);
  }
}

}  // namespace
}  // namespace velmoran
