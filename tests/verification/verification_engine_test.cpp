#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/files.hpp"
#include "support/process_io.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/fingerprint.hpp"
#include "verification/repair_scope.hpp"
#include "verification/repair_scope_support.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using namespace std::chrono_literals;

ExpectedFile expected(const std::string& path, const std::string& content_or_hash, std::uint64_t size) {
  return ExpectedFile{*HostedPath::parse(path), kUpdatesSource,
                      FileEntry{fs::path(path).filename().string(), path, size, "", content_or_hash, "mpq"}};
}

class Engine : public testing::ScratchTest {
 protected:
  fs::path game = scratch / "Game";
  fs::path cache_path = scratch / "data" / "verified-file-hashes-v1.json";
  DownloadCancelFlag flag;
  std::vector<VerificationProgressEvent> events;
  VerificationProgressCallback progress = [this](const VerificationProgressEvent& e) { events.push_back(e); };

  void SetUp() override { fs::create_directories(cache_path.parent_path()); }

  // A file in the game folder and its listing with the right size and digest.
  ExpectedFile put(const std::string& path, const std::string& content) {
    write_text(game / path, content);
    return expected(path, sha256_hex(content), content.size());
  }

  // A clock that stands still: it lets only the reports through that always go out, and saves
  // the cache only when the check ends, so the counts below do not depend on how fast the
  // machine is.
  static SteadyClock::time_point standing() { return SteadyClock::time_point{}; }

  // One check as a repair check makes it: the run's cache loaded from `cache` (none: the
  // fixture's file) and saved by `rules` (no clock there: the standing one).
  std::vector<bool> run(const std::vector<ExpectedFile>& files, bool full = false, bool in_repair_scope = false,
                        std::optional<fs::path> cache = std::nullopt, const VerificationHooks& hooks = {},
                        RunVerificationCache::Rules rules = {}) {
    events.clear();
    VerificationHooks timed = hooks;
    if (!timed.clock) timed.clock = standing;
    if (!rules.clock) rules.clock = standing;
    const fs::path path = cache.value_or(cache_path);
    Result<std::vector<VerificationOutcome>> outcomes;
    std::optional<FileFingerprint> at_return;
    {
      RunVerificationCache run_cache(path, rules);
      outcomes = verify_expected_files(game, files, flag, std::string("op-7"), progress, &run_cache, full,
                                       in_repair_scope, timed);
      at_return = read_file_fingerprint(path);
    }
    // The check saved what it recorded before it returned: its run's end found nothing to save.
    EXPECT_EQ(read_file_fingerprint(path), at_return) << "the check left records for its run's end to save";
    EXPECT_TRUE(outcomes.has_value()) << outcomes.error();
    std::vector<bool> mismatches;
    for (std::size_t i = 0; outcomes && i < outcomes->size(); ++i) {
      EXPECT_EQ((*outcomes)[i].file, files[i]);
      mismatches.push_back((*outcomes)[i].mismatch);
    }
    return mismatches;
  }
  std::uint64_t bytes_read() const { return events.empty() ? 0 : events.back().total_bytes_verified; }
  std::string key(const std::string& relative) { return verification_cache_key(resolve_cache_root(game), relative); }
  std::optional<FileFingerprint> cache_file() { return read_file_fingerprint(cache_path); }
};

TEST_F(Engine, AQuickRunReusesAnUnchangedMatchingFileWithoutReadingOrSaving) {
  const auto file = put("Data/Patch-A.MPQ", std::string(5000, 'a'));
  EXPECT_EQ(run({file}), std::vector<bool>{false});
  EXPECT_EQ(bytes_read(), 5000u);
  const auto saved = cache_file();
  ASSERT_TRUE(saved);

  EXPECT_EQ(run({file}), std::vector<bool>{false});
  EXPECT_EQ(bytes_read(), 0u);
  EXPECT_EQ(events.back().total_bytes_to_verify, 0u);
  EXPECT_EQ(cache_file(), saved) << "nothing changed, so the cache must not be rewritten";

  // Only the last-write time changes: hashed again, and the entry takes the new fingerprint.
  fs::last_write_time(game / file.path.relative(), fs::last_write_time(game / file.path.relative()) + 1s);
  EXPECT_EQ(run({file}), std::vector<bool>{false});
  EXPECT_EQ(bytes_read(), 5000u);
  const VerificationCache cache = load_verification_cache(cache_path);
  EXPECT_EQ(cache.files.at(key(file.path.relative())).fingerprint, read_file_fingerprint(game / file.path.relative()));
}

// A file under another letter case is the listed file, as the game's system finds it; beside the
// listed spelling it is not. Each is checked where it lies, and a quick run reuses the results.
TEST_F(Engine, AFileUnderAnotherSpellingIsCheckedWhereItLies) {
  if (testing::ignores_letter_case(scratch.path())) GTEST_SKIP() << "this file system ignores letter case";
  const std::string right = "the listed bytes";
  const auto listed = [&](const std::string& path) { return expected(path, sha256_hex(right), right.size()); };
  write_text(game / "Data/ENUS/patch-1.mpq", right);
  write_text(game / "Data/Twin.MPQ", "wrong");
  write_text(game / "Data/twin.mpq", right);
  const std::vector<ExpectedFile> files{listed("Data/enUS/Patch-1.MPQ"), listed("Data/Twin.MPQ"),
                                        listed("Data/Gone.MPQ")};
  for (const bool full : {true, false, false}) {
    SCOPED_TRACE(full ? "full" : "quick");
    EXPECT_EQ(run(files, full), (std::vector<bool>{false, true, true}));
  }
  EXPECT_EQ(bytes_read(), 0u) << "the quick run reuses the other spelling's result";
  EXPECT_TRUE(load_verification_cache(cache_path).files.contains(key("Data/enUS/Patch-1.MPQ")));
}

TEST_F(Engine, MismatchesAreFoundAndLoseTheirEntries) {
  const std::string content = "service file";
  std::vector<ExpectedFile> files = {
      put("a.MPQ", content),
      expected("missing.MPQ", std::string(64, 'a'), 4),
      expected("Data/folder.MPQ", std::string(64, 'a'), 4),
      put("short.MPQ", "abc"),
      put("wrong.MPQ", "xyz"),
      put("Upper.MPQ", content),
  };
  fs::create_directories(game / "Data/folder.MPQ");
  files[3].entry.size = 4;  // one byte shorter than listed
  files[4].entry.hash = sha256_hex("not the content");
  for (char& c : files[5].entry.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Entries left from earlier, matching runs for the files that now fail.
  VerificationCache stale{1, {}, {}};
  for (const auto* name : {"missing.MPQ", "Data/folder.MPQ", "short.MPQ", "wrong.MPQ"}) {
    stale.files[key(name)] = CachedVerification{std::string(64, 'a'), std::string(64, 'a'), FileFingerprint{}};
  }
  ASSERT_TRUE(save_verification_cache(cache_path, stale));

  EXPECT_EQ(run(files), (std::vector<bool>{false, true, true, true, true, false}));
  EXPECT_EQ(bytes_read(), 2 * content.size() + 3) << "files of the wrong size are never read";
  const VerificationCache cache = load_verification_cache(cache_path);
  std::vector<std::string> kept;
  for (const auto& [k, v] : cache.files) kept.push_back(k);
  EXPECT_EQ(kept, (std::vector<std::string>{key("a.MPQ"), key("Upper.MPQ")}));
  EXPECT_EQ(cache.files.at(key("Upper.MPQ")).expected_hash, sha256_hex(content));
}

TEST_F(Engine, InARepairScopeARememberedMismatchIsReportedWithoutReading) {
  auto file = put("Data/Patch-A.MPQ", "installed");
  file.entry.hash = sha256_hex("hosted");
  ASSERT_TRUE(testing::open_repair_scope(cache_path, game, {file}).saved);

  EXPECT_EQ(run({file}, false, true), std::vector<bool>{true});
  EXPECT_EQ(bytes_read(), 9u);
  VerificationCache cache = load_verification_cache(cache_path);
  EXPECT_EQ(cache.files.at(key(file.path.relative())).actual_hash, sha256_hex("installed"));
  EXPECT_TRUE(cache.repair->completed.contains(key(file.path.relative())));

  EXPECT_EQ(run({file}, false, true), std::vector<bool>{true});
  EXPECT_EQ(bytes_read(), 0u);
  // Outside the scope the same mismatch is not kept, so the next quick check reads it again.
  EXPECT_EQ(run({file}, false, false), std::vector<bool>{true});
  EXPECT_FALSE(load_verification_cache(cache_path).files.contains(key(file.path.relative())));
}

TEST_F(Engine, AFullRunReadsEverythingAndANoCacheRunTouchesNoCache) {
  const auto file = put("Velmoran.exe", "exe");
  run({file});
  const auto saved = cache_file();
  EXPECT_EQ(run({file}, true), std::vector<bool>{false});
  EXPECT_EQ(bytes_read(), 3u);
  EXPECT_EQ(cache_file(), saved) << "same digest and fingerprint: the entry stays as it is";

  const fs::path other_cache = scratch / "data" / "other.json";
  EXPECT_EQ(run({file}, true, false, other_cache), std::vector<bool>{false});
  events.clear();
  auto outcomes = verify_expected_files(game, {file}, flag, std::nullopt, progress, nullptr, true, false);
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(bytes_read(), 3u);
  EXPECT_EQ(cache_file(), saved);
}

TEST_F(Engine, ReportsAndCancellation) {
  EXPECT_TRUE(run({}).empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].overall_percent, 100.0);
  EXPECT_EQ(events[0].current_file_index, 0u);
  EXPECT_EQ(events[0].operation_id, "op-7");

  const auto file = put("a.MPQ", "abc");
  run({file, put("b.MPQ", "bcd")});
  ASSERT_EQ(events.size(), 4u);  // a start and an end report per file
  EXPECT_EQ(events[0].current_file_path, "a.MPQ");
  EXPECT_EQ(events[3].overall_percent, 100.0);

  RunVerificationCache cache(cache_path);
  flag.set(true);
  EXPECT_EQ(verify_expected_files(game, {}, flag, std::nullopt, progress, &cache, false, false).error().message,
            "Operation cancelled");
  flag.set(false);
  // A stop that arrives during the last file's end report still ends the run.
  int reports = 0;
  VerificationProgressCallback stop_at_end = [&](const VerificationProgressEvent&) {
    if (++reports == 2) flag.set(true);
  };
  EXPECT_EQ(verify_expected_files(game, {file}, flag, std::nullopt, stop_at_end, &cache, true, false).error().message,
            "Operation cancelled");
}

TEST_F(Engine, AFileRewrittenWhileItIsHashedIsNotRemembered) {
  auto file = put("Data/Patch-Big.MPQ", std::string(3 * kHashPieceBytes, 'b'));
  ASSERT_TRUE(testing::open_repair_scope(cache_path, game, {file}).saved);
  VerificationHooks hooks;
  SteadyClock::time_point now{};
  hooks.clock = [&now] { return now += 1s; };
  bool rewritten = false;
  progress = [&](const VerificationProgressEvent& e) {
    if (!rewritten && e.current_file_bytes > 0) {
      rewritten = true;
      write_text(game / file.path.relative(), std::string(3 * kHashPieceBytes, 'c'));
    }
  };
  EXPECT_EQ(run({file}, true, true, std::nullopt, hooks).size(), 1u);
  ASSERT_TRUE(rewritten);
  const VerificationCache cache = load_verification_cache(cache_path);
  EXPECT_FALSE(cache.files.contains(key(file.path.relative())));
  EXPECT_FALSE(cache.repair->completed.contains(key(file.path.relative())));
}

// A file whose remembered result the quick pre-pass found still valid is judged at its turn:
// one changed while a file before it is read, by a program that puts the last-write time back,
// is read again and found changed, in a repair scope as outside it.
TEST_F(Engine, AFileChangedWhileAnEarlierOneIsHashedIsJudgedFromItsBytesAtItsTurn) {
  struct Case {
    std::string name;
    bool in_repair_scope;
    bool rewrite;
  };
  const Case cases[] = {
      {"rewritten, outside a repair scope", false, true},
      {"rewritten, in a repair scope", true, true},
      {"untouched, outside a repair scope", false, false},
      {"untouched, in a repair scope", true, false},
  };
  const std::string note_bytes = "a note of the service";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress = [this](const VerificationProgressEvent& e) { events.push_back(e); };
    fs::remove_all(game);
    fs::remove(cache_path);
    const auto big = put("Data/Patch-Big.MPQ", std::string(3 * kHashPieceBytes, 'b'));
    const auto note = put("Data/enUS/note.txt", note_bytes);
    if (c.in_repair_scope) {
      ASSERT_TRUE(testing::open_repair_scope(cache_path, game, {big, note}).saved);
    }
    EXPECT_EQ(run({big, note}, false, c.in_repair_scope), (std::vector<bool>{false, false}));

    // The big file is read again (its time moved), the note is settled by the pre-pass.
    const fs::path big_path = game / big.path.relative();
    fs::last_write_time(big_path, fs::last_write_time(big_path) + 1s);
    VerificationHooks hooks;
    SteadyClock::time_point now{};
    hooks.clock = [&now] { return now += 1s; };
    bool rewritten = false;
    progress = [&](const VerificationProgressEvent& e) {
      events.push_back(e);
      if (c.rewrite && !rewritten && e.current_file_path == big.path.relative() && e.current_file_bytes > 0) {
        rewritten = true;
        std::string bytes = note_bytes;
        bytes[0] = 'A';
        testing::rewrite_hiding_the_change(game / note.path.relative(), bytes);
      }
    };
    EXPECT_EQ(run({big, note}, false, c.in_repair_scope, std::nullopt, hooks), (std::vector<bool>{false, c.rewrite}));
    EXPECT_EQ(rewritten, c.rewrite);
    EXPECT_EQ(bytes_read(), big.entry.size + (c.rewrite ? note.entry.size : 0));
  }
}

// Saving the whole cache after every file made a first check quadratic: results are saved once
// the run cache's interval has passed, and whatever is left when the check ends, however it ends.
TEST_F(Engine, AFirstCheckSavesAfterTheIntervalAndAtTheEndNotAfterEveryFile) {
  std::vector<ExpectedFile> files;
  for (int i = 0; i < 60; ++i) files.push_back(put("Data/File-" + std::to_string(i) + ".MPQ", std::string(50 + i, 'f')));
  // What the file on disk held when each file's check began.
  std::vector<std::size_t> on_disk;
  SteadyClock::duration step{};
  SteadyClock::time_point now{};
  // One clock for the reports and the saves, as a repair check has the application's.
  const auto clock = [&now] { return now; };
  VerificationHooks hooks;
  hooks.clock = clock;
  const RunVerificationCache::Rules rules{.clock = clock, .interval = 2s};
  progress = [&](const VerificationProgressEvent& e) {
    if (e.current_file_bytes == 0 && on_disk.size() + 1 == e.current_file_index) {  // a start report
      on_disk.push_back(load_verification_cache(cache_path).files.size());
      now += step;
    }
  };

  // A run that takes no time: one save, at the end.
  const auto before = testing::process_io();
  EXPECT_EQ(run(files, false, false, std::nullopt, hooks, rules), std::vector<bool>(files.size(), false));
  const std::uint64_t written = testing::process_io().written - before.written;
  const std::uint64_t cache_bytes = fs::file_size(cache_path);
  EXPECT_EQ(load_verification_cache(cache_path).files.size(), files.size());
  EXPECT_LT(written, 2 * cache_bytes) << "the cache was written " << written / cache_bytes << " times";
  EXPECT_EQ(on_disk, std::vector<std::size_t>(files.size(), 0));

  // A slow run: each file's check starts three seconds after the last one. On the run cache's
  // clock that is more than its interval, so nothing found more than one file ago is lost when
  // the run is killed. The reports' clock alone makes no save due: the cache keeps its own time.
  struct Slow {
    const char* what;
    RunVerificationCache::Rules rules;
    bool saves_as_it_goes;
  };
  step = 3s;
  for (const Slow& c : {Slow{"the run cache's clock moves", rules, true},
                        Slow{"only the reports' clock moves", {.clock = standing, .interval = 2s}, false}}) {
    SCOPED_TRACE(c.what);
    fs::remove(cache_path);
    on_disk.clear();
    EXPECT_EQ(run(files, true, false, std::nullopt, hooks, c.rules), std::vector<bool>(files.size(), false));
    ASSERT_EQ(on_disk.size(), files.size());
    for (std::size_t i = 0; i < on_disk.size(); ++i) {
      EXPECT_EQ(on_disk[i], c.saves_as_it_goes ? i : 0) << "before file " << i;
    }
    EXPECT_EQ(load_verification_cache(cache_path).files.size(), files.size());
  }

  // A stopped run keeps what it found before the stop.
  fs::remove(cache_path);
  on_disk.clear();
  step = {};
  VerificationProgressCallback recording = progress;
  progress = [&](const VerificationProgressEvent& e) {
    recording(e);
    if (e.current_file_index == 10 && e.current_file_bytes > 0) flag.set(true);  // the tenth file's end report
  };
  {
    RunVerificationCache stopped(cache_path, rules);
    EXPECT_FALSE(verify_expected_files(game, files, flag, std::nullopt, progress, &stopped, false, false, hooks));
    // Saved by the check as it stopped, not left for the end of its run.
    EXPECT_EQ(load_verification_cache(cache_path).files.size(), 10u);
  }
  flag.set(false);
  EXPECT_EQ(load_verification_cache(cache_path).files.size(), 10u);
}

// Several files hashed at once give what one file after the other gives: the same outcomes in
// list order and the same cache, while the events' counts only grow; whether each worker reads
// its own file or they take turns at one reader.
TEST_F(Engine, HashingSeveralFilesAtOnceAnswersAsOneAfterTheOther) {
  std::vector<ExpectedFile> files;
  for (int i = 0; i < 12; ++i) {
    const std::size_t size = i % 4 == 0 ? 2 * kHashPieceBytes + static_cast<std::size_t>(i) : 100u + i;
    files.push_back(put("Data/File-" + std::to_string(i) + ".MPQ", std::string(size, static_cast<char>('a' + i))));
  }
  auto damaged = put("Data/Damaged.MPQ", "right");
  write_text(game / "Data/Damaged.MPQ", "wrong");
  auto shorter = put("Data/Short.MPQ", "long enough");
  write_text(game / "Data/Short.MPQ", "short");
  files.insert(files.begin() + 3, {damaged, shorter, expected("Data/Gone.MPQ", std::string(64, 'e'), 4)});
  fs::create_directories(game / "Data/Folder.MPQ");
  files.push_back(expected("Data/Folder.MPQ", std::string(64, 'e'), 4));
  // Two spellings of one key: the second must see what the first recorded.
  files.push_back(put("Data/Twin.MPQ", "twin"));
  files.push_back(put("data/twin.mpq", "other twin"));

  const fs::path sequential_cache = scratch / "sequential.json";
  const fs::path parallel_cache = scratch / "parallel.json";
  // Some files were checked before; one of them has changed since.
  {
    RunVerificationCache earlier(sequential_cache);
    (void)verify_expected_files(game, {files[0], files[1], files[2]}, flag, std::nullopt, {}, &earlier, false, false);
  }
  write_text(game / files[1].path.relative(), std::string(files[1].entry.size, 'z'));
  ASSERT_TRUE(testing::open_repair_scope(sequential_cache, game, {files[0], files[5]}).saved);

  asio::thread_pool pool(4);
  struct Case {
    const char* what;
    bool full, in_repair_scope;
  };
  const auto saved_cache = scratch / "saved.json";
  fs::copy_file(sequential_cache, saved_cache);
  for (const auto storage : {platform::StorageKind::Solid, platform::StorageKind::Rotational,
                             platform::StorageKind::Unknown}) {
    SCOPED_TRACE("storage " + std::to_string(static_cast<int>(storage)));
    fs::copy_file(saved_cache, sequential_cache, fs::copy_options::overwrite_existing);
    for (const Case c : {Case{"quick", false, false}, Case{"full", true, false}, Case{"repair scope", false, true}}) {
      SCOPED_TRACE(c.what);
      fs::copy_file(sequential_cache, parallel_cache, fs::copy_options::overwrite_existing);
      const auto sequential = run(files, c.full, c.in_repair_scope, sequential_cache);
      const auto sequential_events = events;

      VerificationHooks hooks;
      hooks.workers = &pool;
      hooks.hash_workers = 4;
      hooks.storage = storage;
      const auto parallel = run(files, c.full, c.in_repair_scope, parallel_cache, hooks);
      EXPECT_EQ(parallel, sequential);
      EXPECT_EQ(to_json(load_verification_cache(parallel_cache)), to_json(load_verification_cache(sequential_cache)));

      ASSERT_FALSE(events.empty());
      for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_GE(events[i].total_bytes_verified, events[i - 1].total_bytes_verified) << "event " << i;
        EXPECT_GE(events[i].total_bytes_to_verify, events[i - 1].total_bytes_to_verify) << "event " << i;
        EXPECT_GE(events[i].current_file_index, events[i - 1].current_file_index) << "event " << i;
      }
      EXPECT_EQ(events.back().total_bytes_verified, sequential_events.back().total_bytes_verified);
      EXPECT_EQ(events.back().total_bytes_to_verify, sequential_events.back().total_bytes_to_verify);
      EXPECT_EQ(events.back().overall_percent, 100.0);
    }

    // A stop while several files are read ends the run, and no task outlives it.
    VerificationHooks hooks;
    hooks.workers = &pool;
    hooks.hash_workers = 4;
    hooks.storage = storage;
    progress = [&](const VerificationProgressEvent& e) {
      if (e.total_bytes_verified > 0) flag.set(true);
    };
    EXPECT_EQ(verify_expected_files(game, files, flag, std::nullopt, progress, nullptr, true, false, hooks).error().kind,
              FailureKind::cancelled);
    flag.set(false);
    progress = [this](const VerificationProgressEvent& e) { events.push_back(e); };
  }
}

// Every kind of storage hashes several files at once; only one that says it has no moving parts
// has each of them read by its own thread.
TEST(HashPlan, EveryKindOfStorageHashesOnTheCoresAndOnlySolidOneReadsSideBySide) {
  using platform::StorageKind;
  struct Case {
    std::optional<std::size_t> asked;
    StorageKind storage;
    std::size_t cores, files;
    HashPlan plan;
  };
  for (const Case c : {
           Case{std::nullopt, StorageKind::Solid, 16, 100, {kDefaultHashWorkers, false}},
           Case{std::nullopt, StorageKind::Solid, 2, 100, {2, false}},
           Case{std::nullopt, StorageKind::Rotational, 12, 100, {12, true}},
           Case{std::nullopt, StorageKind::Unknown, 12, 100, {12, true}},
           Case{std::nullopt, StorageKind::Rotational, 64, 100, {kMostHashWorkers, true}},
           Case{std::nullopt, StorageKind::Rotational, 2, 100, {2, true}},
           Case{std::nullopt, StorageKind::Unknown, 16, 3, {3, true}},
           Case{6, StorageKind::Rotational, 16, 100, {6, true}},
           Case{6, StorageKind::Solid, 4, 100, {4, false}},
           Case{0, StorageKind::Solid, 16, 100, {1, false}},
           Case{std::nullopt, StorageKind::Rotational, 16, 0, {1, true}},
       }) {
    EXPECT_EQ(hash_plan(c.asked, c.storage, c.cores, c.files), c.plan)
        << "storage " << static_cast<int>(c.storage) << ", " << c.cores << " cores, " << c.files << " files";
  }
}

TEST_F(Engine, AFailedCacheSaveIsReportedWhereThePlayerCanSeeItAndTheRunGoesOn) {
  const auto a = put("a.MPQ", "aaa");
  const auto b = put("b.MPQ", "bbb");
  const fs::path unwritable = scratch / "no-such-folder" / "verified-file-hashes-v1.json";
  const std::string costs = " Until the verification cache can be saved, nothing that is checked is remembered, so "
                            "every check reads every file again.";
  std::vector<std::string> told;
  const auto tell = [&](const std::string& entry) { told.push_back(entry); };
  SteadyClock::time_point now{};
  const auto clock = [&now] { return now; };
  VerificationHooks hooks;
  hooks.clock = clock;
  progress = [&now](const VerificationProgressEvent&) { now += 1h; };
  // A cache whose clock stands still, so that only the save as the check ends is tried, and
  // fails; or long enough between the files that each change is due for saving: one line for the
  // run either way, not one per file.
  for (const auto& [what, rules] :
       {std::pair<const char*, RunVerificationCache::Rules>{"only the save at the end",
                                                            {.clock = standing, .interval = 2s, .log = tell}},
        std::pair<const char*, RunVerificationCache::Rules>{"a save due at each file",
                                                            {.clock = clock, .interval = 2s, .log = tell}}}) {
    SCOPED_TRACE(what);
    told.clear();
    EXPECT_EQ(run({a, b}, false, false, unwritable, hooks, rules), (std::vector<bool>{false, false}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Could not save verified file results to " + unwritable.string())) << told[0];
    EXPECT_TRUE(told[0].ends_with(costs)) << told[0];
  }

  // Through the application, with a folder where the cache belongs: its read and its saves are
  // one line in the activity log, for two checks of the run.
  const fs::path data_dir = scratch / "app-data";
  const fs::path in_the_way = data_dir / kVerificationCacheFileName;
  fs::create_directories(in_the_way / "kept");
  auto app = testing::make_test_app(data_dir);
  {
    auto cache = open_run_verification_cache(**app);
    ASSERT_TRUE(cache) << cache.error();
    for (const auto& file : {a, b}) {
      auto checked = verify_expected_files(game, {file}, flag, std::nullopt, progress, cache->get(), false, false, hooks);
      ASSERT_TRUE(checked) << checked.error();
    }
  }
  const std::string log = read_text(data_dir / "saved-data.log");
  const std::string shown = path_text(in_the_way);
  const auto read = platform::read_whole_file(in_the_way, kVerificationCacheReadLimit);
  ASSERT_FALSE(read);
  const std::string line = "The verification cache " + shown + " was set aside because it could not be read: " +
                           platform::whole_file_error_text(read.error(), kVerificationCacheReadLimit) +
                           ", and no new one could replace it. Could not save verified file results to " + shown +
                           ": Could not replace " + shown +
                           ": a folder of that name is in the way; move it elsewhere and try again." + costs + "\n";
  EXPECT_TRUE(log.ends_with("  " + line)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(fs::exists(in_the_way / "kept"));
}

}  // namespace
}  // namespace velmoran
