#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "downloads/download_publish.hpp"
#include "game_folder/hosted_file.hpp"
#include "game_folder/destination_guard.hpp"
#include "platform/open_folder.hpp"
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

  // A downloaded part file of `relative` (in a folder of the game folder), what its check answered
  // when its bytes were hashed, and its folder held as a download holds it; none where the file
  // or a folder could not be had.
  struct Downloaded {
    fs::path destination;
    fs::path part;
    FileFingerprint verified;
    std::shared_ptr<const HeldFolder> folder;
  };
  std::optional<Downloaded> downloaded(const std::string& relative, const std::string& content) {
    Downloaded file{game / relative, fs::path((game / relative).string() + ".part"), {}, nullptr};
    testing::write_text(file.part, content);
    const auto verified = read_file_fingerprint(file.part);
    auto root = HeldFolder::open(game);
    if (!verified || !root) return std::nullopt;
    auto folder = HeldFolder::open_in(*root, file.destination.parent_path().filename());
    if (!folder) return std::nullopt;
    file.verified = *verified;
    file.folder = std::move(*folder);
    return file;
  }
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
    const auto file = downloaded(relative, content);
    ASSERT_TRUE(file);
    const fs::path& destination = file->destination;
    const fs::path& part = file->part;
    // What the check of the part file answers, taken when its bytes were hashed.
    const FileFingerprint& verified = file->verified;
    auto installed = publish_download(**app, game, *file->folder, part, destination, relative, verified, flag);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(testing::read_text(destination), content);
    ASSERT_FALSE(fs::exists(part));

    c.after_move(destination);
    const FileToDownload entry{relative, "updates", content.size(), sha256_hex(content)};
    {
      RunVerificationCache cache(cache_path);
      auto recorded =
          record_installed_download(game, *HostedFile::parse(entry), destination, verified, *installed, cache);
      ASSERT_TRUE(recorded) << recorded.error();
      ASSERT_TRUE(cache.save_pending());
    }
    RunVerificationCache next_run(cache_path);
    EXPECT_EQ(is_verified_in_place(game, entry, next_run), c.in_place);
  }
}

// While it lives, the first replacing move of this process runs `change` right before the
// folder's own look.
class BeforeTheFirstReplacingMove {
 public:
  explicit BeforeTheFirstReplacingMove(std::function<void()> change) {
    platform::set_replacing_move_hook([change = std::move(change), done = false]() mutable {
      if (std::exchange(done, true)) return;
      change();
    });
  }
  ~BeforeTheFirstReplacingMove() { platform::set_replacing_move_hook({}); }
  BeforeTheFirstReplacingMove(const BeforeTheFirstReplacingMove&) = delete;
  BeforeTheFirstReplacingMove& operator=(const BeforeTheFirstReplacingMove&) = delete;
};

// A folder moved away in the moment between the publish's last look and its move: the move is
// refused, and told as the moved folder it is, not as a file the system will not let be replaced;
// the verified download stays in the moved folder and nothing lies at the destination's path.
TEST_F(DownloadPublish, AFolderMovedRightBeforeTheMoveIsToldAsMoved) {
  const std::string content = "hosted bytes of the file";
  const std::string relative = "Data/x.MPQ";
  const auto file = downloaded(relative, content);
  ASSERT_TRUE(file);
  std::optional<std::error_code> moved;
  Result<std::optional<FileFingerprint>> installed = fail("not run");
  {
    const BeforeTheFirstReplacingMove moving([&] {
      moved.emplace();
      fs::rename(game / "Data", game / "Data-away", *moved);
    });
    installed = publish_download(**app, game, *file->folder, file->part, file->destination, relative, file->verified,
                                 flag);
  }
  ASSERT_TRUE(moved) << "no replacing move was made";
  if (*moved) GTEST_SKIP() << "this system does not move a folder held open";
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "The folder " + (game / "Data").string() +
                                           " was moved or replaced while the launcher was using it; leave the "
                                           "game folder's folders where they are and try again.");
  EXPECT_EQ(testing::read_text(game / "Data-away" / "x.MPQ.part"), content);
  EXPECT_FALSE(fs::exists(game / "Data-away" / "x.MPQ"));
  EXPECT_FALSE(fs::exists(file->destination));
}

// The order a crash cannot undo, for a group of small downloads: a member is moved only after a
// flush that came after nothing but its bytes were written, and recorded only after a flush
// that came after its move; the group's one check before its moves (no game runs) comes after
// the bytes' flush and before the first move. Each case lets one step fail and names what must
// then happen.
TEST(PublishGroupInOrder, EveryRecordFollowsAFlushOfItsMoveAndEveryMoveAFlushOfItsBytes) {
  struct Case {
    std::string name;
    // The step that fails: "flush 1", "flush 2", "before moves", "move 1", "record 2"; none.
    std::string failing;
    std::vector<std::string> steps;
    std::size_t recorded;
    std::optional<std::size_t> unmoved;
  };
  const Case cases[] = {
      {"all pass", "",
       {"flush", "before moves", "move 0", "move 1", "move 2", "flush", "record 0", "record 1", "record 2"}, 3,
       std::nullopt},
      {"the bytes' flush fails", "flush 1", {"flush"}, 0, std::nullopt},
      {"the check before the moves fails", "before moves", {"flush", "before moves"}, 0, std::nullopt},
      {"the first move fails", "move 0", {"flush", "before moves", "move 0"}, 0, 0},
      {"the second move fails", "move 1", {"flush", "before moves", "move 0", "move 1", "flush", "record 0"}, 1, 1},
      {"the moves' flush fails", "flush 2", {"flush", "before moves", "move 0", "move 1", "move 2", "flush"}, 0,
       std::nullopt},
      {"the third record fails", "record 2",
       {"flush", "before moves", "move 0", "move 1", "move 2", "flush", "record 0", "record 1", "record 2"}, 2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    int flushes = 0;
    const auto step = [&](std::string name) -> Status {
      steps.push_back(name);
      if (name == "flush") name += " " + std::to_string(++flushes);
      if (name == c.failing) return fail("failed: " + name);
      return {};
    };
    const GroupPublishSteps group{
        .flush = [&] { return step("flush"); },
        .before_moves = [&] { return step("before moves"); },
        .move = [&](std::size_t i) { return step("move " + std::to_string(i)); },
        .record = [&](std::size_t i) { return step("record " + std::to_string(i)); },
    };
    const auto outcome = publish_group_in_order(3, group);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(outcome.recorded, c.recorded);
    EXPECT_EQ(outcome.unmoved, c.unmoved);
    ASSERT_EQ(outcome.failure.has_value(), !c.failing.empty());
    if (outcome.failure) {
      EXPECT_EQ(outcome.failure->message, "failed: " + c.failing);
    }

    // The rule itself, whatever the sequence: a member is recorded only after a flush that
    // follows its move, and moved only after the flush of the bytes.
    std::size_t last_flush = std::string::npos;
    std::vector<std::size_t> moved_at(3, std::string::npos);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const std::string& name = steps[k];
      if (name == "flush") {
        last_flush = k;
      } else if (name == "before moves") {
        EXPECT_NE(last_flush, std::string::npos) << "the check before the moves came before the bytes' flush";
        EXPECT_EQ(std::count(moved_at.begin(), moved_at.end(), std::string::npos), 3) << "a move came before the check";
      } else if (name.starts_with("move ")) {
        EXPECT_NE(last_flush, std::string::npos) << name << " before any flush of the bytes";
        moved_at[std::stoul(name.substr(5))] = k;
      } else {
        const std::size_t i = std::stoul(name.substr(7));
        EXPECT_NE(moved_at[i], std::string::npos) << name << " of a file never moved";
        EXPECT_TRUE(last_flush != std::string::npos && last_flush > moved_at[i]) << name << " before its move was flushed";
      }
    }
  }
}

}  // namespace
}  // namespace velmoran
