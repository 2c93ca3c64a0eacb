#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "game_folder/hosted_file.hpp"
#include "support/process_io.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "platform/open_folder.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/repair_scope.hpp"
#include "verification/repair_scope_support.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

class DownloadedFiles : public testing::ScratchTest {
 protected:
  fs::path game = scratch / "Game";
  fs::path cache_path = scratch / "verified-file-hashes-v1.json";
  std::unique_ptr<testing::TestApp> app = testing::make_test_app(scratch / "data");
  DownloadCancelFlag flag;

  // The record of a listed entry as the download makes it, into the run's cache.
  Status record(const FileToDownload& entry, const FileFingerprint& verified,
                const std::optional<FileFingerprint>& installed, RunVerificationCache& cache) {
    auto file = HostedFile::parse(entry);
    if (!file) return fail(file.error());
    return record_installed_download(game, *file, game / utf8_path(file->relative()), verified, installed, cache);
  }

  // A published download: the file in place and recorded as verified, and the record saved as a
  // download saves it when its run ends.
  FileToDownload install(const std::string& path, const std::string& content) {
    write_text(game / path, content);
    FileToDownload entry{path, "updates", content.size(), sha256_hex(content)};
    auto fingerprint = read_file_fingerprint(game / path);
    EXPECT_TRUE(fingerprint);
    RunVerificationCache cache(cache_path);
    auto recorded = record(entry, *fingerprint, fingerprint, cache);
    EXPECT_TRUE(recorded) << recorded.error();
    auto saved = cache.save_pending();
    EXPECT_TRUE(saved) << saved.error();
    return entry;
  }
};

TEST_F(DownloadedFiles, AFileIsInPlaceOnlyWithItsSizeAndARememberedDigestUnderThisRoot) {
  FileToDownload entry = install("Data/Patch-A.MPQ", "patch");
  RunVerificationCache cache(cache_path);
  EXPECT_TRUE(is_verified_in_place(game, entry, cache));

  FileToDownload respelled = entry;
  respelled.hash = "  " + respelled.hash + "\t";
  for (char& c : respelled.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_verified_in_place(game, respelled, cache));

  FileToDownload bigger = entry;
  bigger.size += 1;
  FileToDownload escaping = entry;
  escaping.path = "../Game/Data/Patch-A.MPQ";
  FileToDownload other = entry;
  other.hash = std::string(64, 'e');
  EXPECT_FALSE(is_verified_in_place(game, bigger, cache));
  EXPECT_FALSE(is_verified_in_place(game, escaping, cache));
  EXPECT_FALSE(is_verified_in_place(game, other, cache));

  // The folder moved: the remembered entry belongs to the old root.
  fs::copy(game, scratch / "Moved", fs::copy_options::recursive);
  EXPECT_FALSE(is_verified_in_place(scratch / "Moved", entry, cache));

  EXPECT_EQ(files_not_verified_in_place(game, {bigger, entry, other}, cache),
            (std::vector<FileToDownload>{bigger, other}));
}

TEST_F(DownloadedFiles, AListIsCheckedAgainstOneLoadOfTheCache) {
  std::vector<FileToDownload> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back(install("Data/Patch-" + std::to_string(i) + ".MPQ", "patch " + std::to_string(i)));
  }
  FileToDownload changed = entries[7];
  changed.hash = std::string(64, 'e');
  entries.push_back(changed);
  const std::uint64_t cache_bytes = fs::file_size(cache_path);

  // The run's copy is where the file is read, and the meter sees that read.
  const auto before_load = testing::process_io();
  RunVerificationCache cache(cache_path);
  EXPECT_GE(testing::process_io().read - before_load.read, cache_bytes);

  const auto before = testing::process_io();
  EXPECT_EQ(files_not_verified_in_place(game, entries, cache), std::vector<FileToDownload>{changed});
  const std::uint64_t read = testing::process_io().read - before.read;
  EXPECT_LT(read, cache_bytes) << "checking the list read " << read << " bytes beside a cache of " << cache_bytes
                               << " bytes already loaded";

  // A caller with its own loop asks the same copy one file at a time.
  EXPECT_TRUE(is_verified_in_place(game, entries[7], cache));
  EXPECT_FALSE(is_verified_in_place(game, changed, cache));
}

TEST_F(DownloadedFiles, APartFileIsHashedWithAFirstAndALastEvent) {
  write_text(scratch / "empty.part", "");
  auto folder = platform::OpenFolder::open(scratch.path());
  ASSERT_TRUE(folder);
  auto check = check_downloaded_file(**app, *folder, scratch / "empty.part", "Data/Empty.MPQ", std::string("op-3"), flag);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->digest, sha256_hex(""));
  EXPECT_EQ(check->fingerprint, read_file_fingerprint(scratch / "empty.part"));
  const auto events = app->events.named("verification-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json()["overallPercent"], 0.0);
  EXPECT_EQ(events[1].json()["overallPercent"], 100.0);
  EXPECT_EQ(events[1].json()["operationId"], "op-3");
  EXPECT_EQ(events[1].json()["currentFilePath"], "Data/Empty.MPQ");

  EXPECT_EQ(check_downloaded_file(**app, *folder, scratch / "gone.part", "x", std::nullopt, flag).error().message,
            "Could not inspect the downloaded file " + (scratch / "gone.part").string() + " before verification.");
  flag.set(true);
  EXPECT_EQ(check_downloaded_file(**app, *folder, scratch / "empty.part", "x", std::nullopt, flag).error().message, "Operation cancelled");
}

TEST_F(DownloadedFiles, OnlyTheVerifiedFileItselfIsRecorded) {
  const std::string content = "verified bytes";
  write_text(game / "Velmoran.exe", content);
  const FileToDownload entry{"Velmoran.exe", "updates", content.size(), sha256_hex(content)};
  const auto verified = read_file_fingerprint(game / "Velmoran.exe");
  ASSERT_TRUE(verified);
  const ExpectedFile expected{*HostedPath::parse(entry.path), kUpdatesSource,
                              FileEntry{.path = entry.path, .size = entry.size, .hash = entry.hash}};
  ASSERT_TRUE(testing::open_repair_scope(cache_path, game, {expected}).saved);
  RunVerificationCache run_cache(cache_path);

  // A change of metadata only (the change time, as the move itself makes) still is the verified
  // file, and the record holds what the file is after it.
  fs::permissions(game / "Velmoran.exe", fs::perms::owner_exec, fs::perm_options::add);
  const auto moved = read_file_fingerprint(game / "Velmoran.exe");
  ASSERT_TRUE(record(entry, *verified, moved, run_cache));
  ASSERT_TRUE(run_cache.save_pending());
  const VerificationCache cache = load_verification_cache(cache_path);
  const std::string key = verification_cache_key(resolve_cache_root(game), "Velmoran.exe");
  EXPECT_EQ(cache.files.at(key).actual_hash, entry.hash);
  EXPECT_EQ(cache.files.at(key).fingerprint, moved);
  EXPECT_TRUE(cache.repair->completed.contains(key));

  // A copy with equal size and times but another file index is another file.
  const auto written = fs::last_write_time(game / "Velmoran.exe");
  fs::copy_file(game / "Velmoran.exe", scratch / "copy.exe");
  fs::rename(scratch / "copy.exe", game / "Velmoran.exe");
  fs::last_write_time(game / "Velmoran.exe", written);
  EXPECT_EQ(record(entry, *verified, read_file_fingerprint(game / "Velmoran.exe"), run_cache).error().message,
            "The installed file Velmoran.exe changed after download verification. Retry this file.");

  FileToDownload missing = entry;
  missing.path = "Data/Nothing.MPQ";
  EXPECT_EQ(record(missing, *verified, std::nullopt, run_cache).error().message,
            "Could not inspect the verified download " + (game / "Data/Nothing.MPQ").string() + " after installation.");
  // An entry that leaves the game folder never becomes a file a download can record.
  missing.path = "/etc/passwd";
  EXPECT_EQ(record(missing, *verified, verified, run_cache).error().message,
            "Manifest path escapes game directory: /etc/passwd");
  // None of the refused ones touched the run's records.
  EXPECT_EQ(run_cache.cache(), cache);

  // A save due right at the record (no time need pass between saves) fails with the record.
  const auto current = read_file_fingerprint(game / "Velmoran.exe");
  RunVerificationCache unsavable(scratch / "gone" / "cache.json", {.clock = {}, .interval = std::chrono::seconds(0)});
  const auto unsaved = record(entry, *current, current, unsavable);
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().message.starts_with(
      "Velmoran.exe was installed, but its completion could not be remembered. Could not save verified file results to "))
      << unsaved.error();
}

// A move that gave the file a new modification time alone (FAT through fusefat stamps a file as
// it renames it) is the verified file once its bytes, hashed once more where they lie, are the
// listed ones, and that check saw the file the move placed: the record then holds what that check
// saw. Without that check, or with one that differs, it stays refused.
TEST_F(DownloadedFiles, AFileRestampedByItsMoveIsRecordedOnlyWhenHashedOnceMoreAsListed) {
  const std::string content = "verified bytes";
  write_text(game / "Velmoran.exe", content);
  const FileToDownload entry{"Velmoran.exe", "updates", content.size(), sha256_hex(content)};
  const auto installed = read_file_fingerprint(game / "Velmoran.exe");
  ASSERT_TRUE(installed);
  FileFingerprint verified = *installed;
  verified.modified_nanos -= 2'000'000'000;
  FileFingerprint other_size = verified;
  other_size.size += 1;
  FileFingerprint other_file = verified;
  other_file.identity = "0:0:1";
  EXPECT_TRUE(restamped_by_move(*installed, verified));
  EXPECT_FALSE(restamped_by_move(*installed, *installed));
  EXPECT_FALSE(restamped_by_move(*installed, other_size));
  EXPECT_FALSE(restamped_by_move(*installed, other_file));

  FileFingerprint changed_since = *installed;
  changed_since.modified_nanos += 1;
  struct Case {
    std::string name;
    FileFingerprint verified;
    std::optional<DownloadedFileCheck> rehashed;
    bool recorded;
  };
  // The one that is recorded last: each case reads what the ones before saved.
  const Case cases[] = {
      {"not hashed once more", verified, std::nullopt, false},
      {"other bytes", verified, DownloadedFileCheck{sha256_hex("other bytes"), *installed}, false},
      {"changed before it was hashed once more", verified, DownloadedFileCheck{entry.hash, changed_since}, false},
      {"another size before the move", other_size, DownloadedFileCheck{entry.hash, *installed}, false},
      {"another file before the move", other_file, DownloadedFileCheck{entry.hash, *installed}, false},
      {"hashed once more as listed", verified, DownloadedFileCheck{entry.hash, *installed}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunVerificationCache cache(cache_path);
    auto file = HostedFile::parse(entry);
    ASSERT_TRUE(file);
    const auto done = record_installed_download(game, *file, game / "Velmoran.exe", c.verified, installed, cache,
                                                c.rehashed ? &*c.rehashed : nullptr);
    const std::string key = verification_cache_key(resolve_cache_root(game), "Velmoran.exe");
    if (!c.recorded) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message,
                "The installed file Velmoran.exe changed after download verification. Retry this file.");
      EXPECT_FALSE(cache.cache().files.contains(key));
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(cache.cache().files.at(key).fingerprint, c.rehashed->fingerprint);
    EXPECT_EQ(cache.cache().files.at(key).actual_hash, entry.hash);
  }
}

// Files written and hashed elsewhere (a clone's copies), then moved into place, are remembered
// only while each stayed the file its bytes were hashed from until its move and the same file,
// size and times right after it; a change after the move shows in the remembered fingerprint,
// so the check after the clone finds it out of place.
TEST_F(DownloadedFiles, AWrittenFileIsRememberedOnlyWhileItIsTheFileThatWasHashed) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before_move;
    std::function<void(const fs::path&)> after_move;
    bool remembered;
    bool in_place;
  };
  const auto nothing = [](const fs::path&) {};
  const auto rewrite = [](const fs::path& file) { testing::rewrite_hiding_the_change(file, "COPIED BYTES"); };
  const auto touch = [](const fs::path& file) { fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add); };
  const auto swap_in_twin = [this](const fs::path& file) {
    const auto written = fs::last_write_time(file);
    fs::copy_file(file, scratch / "twin");
    fs::rename(scratch / "twin", file);
    fs::last_write_time(file, written);
  };
  const Case cases[] = {
      {"unchanged", nothing, nothing, true, true},
      {"metadata changed after the move", nothing, touch, true, false},
      {"rewritten before the move", rewrite, nothing, false, false},
      {"metadata changed before the move", touch, nothing, false, false},
      {"another file put in its place before the move", swap_in_twin, nothing, false, false},
      {"rewritten after the move", nothing, rewrite, true, false},
      {"another file put in its place after the move", nothing, swap_in_twin, true, false},
  };
  std::vector<WrittenFile> written;
  for (const Case& c : cases) {
    const std::string relative = "Data/" + c.name + ".MPQ";
    const fs::path part = game / "Data" / ("." + c.name + ".part");
    const std::string content = "copied bytes";
    write_text(part, content);
    const auto identity = platform::read_file_identity(part);
    ASSERT_TRUE(identity);
    c.before_move(part);
    auto data = platform::OpenFolder::open(game / "Data");
    ASSERT_TRUE(data);
    WrittenFile file{relative, sha256_hex(content), *identity, std::nullopt, std::nullopt};
    auto held = data->hold_file(part.filename());
    ASSERT_TRUE(held);
    file.before_move = held->identity();
    ASSERT_TRUE(data->move_replacing(part.filename(), fs::path(c.name + ".MPQ"), false,
                                     [&] { file.placed = held->identity(); }));
    c.after_move(game / relative);
    written.push_back(std::move(file));
  }
  {
    RunVerificationCache run_cache(cache_path);
    ASSERT_TRUE(remember_written_files(game, written, run_cache));
  }
  const VerificationCache cache = load_verification_cache(cache_path);
  RunVerificationCache next_run(cache_path);
  for (const Case& c : cases) {
    const std::string relative = "Data/" + c.name + ".MPQ";
    const FileToDownload entry{relative, "updates", 12, sha256_hex("copied bytes")};
    EXPECT_EQ(cache.files.contains(verification_cache_key(resolve_cache_root(game), relative)), c.remembered) << c.name;
    EXPECT_EQ(is_verified_in_place(game, entry, next_run), c.in_place) << c.name;
  }
}

}  // namespace
}  // namespace velmoran
