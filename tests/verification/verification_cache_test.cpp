/*
 * Checks the fingerprints that tell whether a file was touched, and the cache that lets a file
 * with an unchanged fingerprint skip being hashed again. A record sits under a key of folder, bar
 * and relative path, and holds the listed digest, the digest found and the fingerprint taken with
 * it. Records go to disk as one line of JSON, have their keys rebuilt on loading, and count as a
 * hit when fingerprint and listed digest both agree. A run keeps one loaded cache in memory: a
 * step calls edit(), then changed(), which saves when the interval has passed, and the end of the
 * run saves the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_log.hpp"
#include "base/unicode_text.hpp"
#include "platform/os_error.hpp"
#include "records/records_json.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"
#include "support/system_errors.hpp"
#include "support/test_app.hpp"
#include "verification/fingerprint.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// 64 hex digits, the form a lookup accepts as a digest. The parentheses matter: with braces the
// string would be the two characters "@a", since 64 would be taken as a character code.
const std::string kDigest(64, 'a');

// Sets the last-write time to midnight UTC of the day. The conversion goes through from_sys
// because the file clock may count from another epoch than the system clock.
void set_modified(const fs::path& path, std::chrono::sys_days day) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(day)));
}

class Fingerprints : public testing::ScratchTest {};

TEST_F(Fingerprints, NothingToFingerprintGivesNone) {
  write_text(scratch / "old.MPQ", "x");
  // A day before 1970, so its count from the Unix epoch is negative; such a file gets no
  // fingerprint, just like a missing file or a folder.
  set_modified(scratch / "old.MPQ", std::chrono::sys_days{std::chrono::year{1969} / 6 / 1});
  EXPECT_FALSE(read_file_fingerprint(scratch / "missing.MPQ"));
  EXPECT_FALSE(read_file_fingerprint(scratch.path()));
  EXPECT_FALSE(read_file_fingerprint(scratch / "old.MPQ"));
}

// The stored text of a file's identity and change time: a cache written by an earlier run must
// still match, so the form never changes.
TEST(FingerprintText, IdentityAndChangeTimeKeepTheirStoredForm) {
  // The identity is the volume, then the upper and lower 32 bits of the file index: (3 << 32) | 42
  // on volume 7 gives "7:3:42". The change time counts 100 ns ticks from 1601, which lies
  // 11'644'473'600 seconds before 1970, so the Unix epoch gives 116444736000000000. One second and
  // 999'999'999 ns add 10'000'000 + 9'999'999 ticks, the last 99 ns being cut off. The third row
  // is the 1601 epoch itself, hence "0".
  const struct {
    std::uint64_t volume;
    std::uint64_t file_index;
    platform::FileTime changed;
    std::string identity;
    std::string change_time;
  } cases[] = {
      {0, 0, {0, 0}, "0:0:0", "116444736000000000"},
      {7, (std::uint64_t{3} << 32) | 42, {1, 999'999'999}, "7:3:42", "116444736019999999"},
      {~std::uint64_t{0}, ~std::uint64_t{0}, {-11'644'473'600, 0}, "18446744073709551615:4294967295:4294967295", "0"},
  };
  for (const auto& c : cases) {
    platform::FileIdentity identity;
    // Size and last-write time need plausible values for a fingerprint to be made, but neither
    // shows up in the two texts compared below.
    identity.size = 1;
    identity.modified = {1, 0};
    identity.volume = c.volume;
    identity.file_index = c.file_index;
    identity.changed = c.changed;
    const auto fingerprint = file_fingerprint(identity);
    ASSERT_TRUE(fingerprint) << c.identity;
    EXPECT_EQ(fingerprint->identity, c.identity);
    EXPECT_EQ(fingerprint->changed, c.change_time) << c.identity;
  }
}

TEST_F(Fingerprints, AnUntouchedFileKeepsItsFingerprintAndARewriteChangesIt) {
  const fs::path file = scratch / "Data" / "x.MPQ";
  write_text(file, "content");
  // A whole second, which every system's way of setting a file's time keeps exactly.
  fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)));
  const auto first = read_file_fingerprint(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 7u);
  EXPECT_TRUE(first->identity.has_value());
  EXPECT_TRUE(first->changed.has_value());
  // Two reads with nothing done between them must be equal in each compared field; otherwise an
  // untouched file would be hashed again on each check.
  EXPECT_EQ(read_file_fingerprint(file), first);

  // Same size, and the last-write time put back: only the change time tells. Change times are
  // stamped at the kernel's clock tick, so let one pass first.
  const auto written = fs::last_write_time(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write_text(file, "CONTENT");
  fs::last_write_time(file, written);
  const auto second = read_file_fingerprint(file);
  ASSERT_TRUE(second);
  // Shows that putting the time back worked, so the inequality below really comes from the change
  // time and not from the last-write time.
  EXPECT_EQ(second->modified_nanos, first->modified_nanos);
  EXPECT_NE(second->changed, first->changed);
  EXPECT_FALSE(*second == *first);

  // A stored record without an identity never equals a fresh fingerprint.
  FileFingerprint stored = *second;
  // The copy differs from the fresh fingerprint in this one field, so the missing identity alone
  // must make them unequal.
  stored.identity.reset();
  EXPECT_FALSE(stored == *second);
}

class VerificationCacheFile : public testing::ScratchTest {
 protected:
  // Built from `scratch`, which belongs to the base class and so exists before this initializer
  // runs.
  fs::path cache_path = scratch / "verified-file-hashes-v1.json";

  // A made-up fingerprint that needs no file on disk. The cast comes before the multiplication so
  // that 1'700'000'000 * 1'000'000'000 is worked out in u128; in 32 bits it would wrap. The
  // creation time keeps its default, which the lookup test relies on when it changes that field.
  static FileFingerprint fingerprint() {
    FileFingerprint f;
    f.size = 5;
    f.modified_nanos = static_cast<u128>(1'700'000'000) * 1'000'000'000u;
    f.identity = "1:0:42";
    f.changed = "133000000000000000";
    return f;
  }
  // A record whose listed digest is kDigest. Passing another `actual` makes the record of a file
  // whose content was found to differ from the list, which is still a valid record.
  static CachedVerification entry(std::string actual = kDigest) {
    return CachedVerification{kDigest, std::move(actual), fingerprint()};
  }
};

TEST_F(VerificationCacheFile, DamagedOrForeignFilesReadAsEmptyAndAreReplacedWhole) {
  // Each text must be refused as a whole, not read in part: wrong kinds of JSON, a foreign
  // version, a missing or doubled "files", and a record without its fingerprint.
  const std::vector<std::string> contents = {
      "", "[]", "{", "null", "{\"version\":2,\"files\":{},\"repair\":null}",
      "{\"version\":1}",  // files missing
      "{\"version\":1,\"files\":{},\"files\":{}}",
      "{\"version\":1,\"files\":{\"k\":{\"expected_hash\":\"a\",\"actual_hash\":\"b\"}}}",
  };
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    write_text(cache_path, text);
    const VerificationCache cache = load_verification_cache(cache_path);
    EXPECT_EQ(cache.version, 1u);
    EXPECT_TRUE(cache.files.empty());
    EXPECT_FALSE(cache.repair.has_value());
  }
  // A file that is not there reads like a damaged one: an empty cache of version 1, with no error
  // to handle.
  EXPECT_EQ(load_verification_cache(scratch / "absent.json").version, 1u);

  // The last damaged text still lies at cache_path here, so the save below has to replace an
  // existing file and not merely create one.
  VerificationCache cache = load_verification_cache(cache_path);
  cache.files["c:/games/wow|wow.exe"] = entry();
  ASSERT_TRUE(save_verification_cache(cache_path, cache));
  const std::string saved = read_text(cache_path);
  // Pins the order of the fields and, with the next check, the single-line form of the stored
  // text.
  EXPECT_TRUE(saved.starts_with("{\"version\":1,\"files\":{\"c:/games/wow|wow.exe\":{\"expected_hash\":")) << saved;
  EXPECT_EQ(saved.find('\n'), std::string::npos);
  EXPECT_EQ(load_verification_cache(cache_path), cache);
  // The cache is the one name left in the folder, so a successful save leaves no temporary file
  // beside it.
  EXPECT_EQ(testing::folder_names(scratch.path()), std::vector<std::string>{"verified-file-hashes-v1.json"});
}

TEST_F(VerificationCacheFile, StoredKeysAreRebuiltWithTodaysRules) {
  VerificationCache stored;
  stored.version = 1;
  // Backslashes become slashes, letters become lower case and the slash before the bar goes,
  // giving "c:/games/wow|data/enus/locale-enus.mpq".
  stored.files["C:\\Games\\WoW\\|Data\\enUS\\Locale-enUS.MPQ"] = entry();
  // A folder name may contain a bar itself: the last bar is the separator, so the folder here is
  // "/srv/a|b" and the file "Data/X.MPQ".
  stored.files["/srv/a|b|Data/X.MPQ"] = entry();
  stored.files["no separator"] = entry();
  // This key and the next rebuild to the same one, so five stored records load as four. Both carry
  // the same digests, so the test does not depend on which of them survives.
  stored.files["/srv/wow|WOW.EXE"] = entry("b" + kDigest.substr(1));
  stored.files["/srv/wow|wow.exe"] = entry("b" + kDigest.substr(1));
  write_text(cache_path, to_json(stored));

  const VerificationCache cache = load_verification_cache(cache_path);
  std::vector<std::string> keys;
  for (const auto& [key, value] : cache.files) keys.push_back(key);
  // The comparison includes the order, so it also relies on `files` being walked in sorted key
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"/srv/a|b|data/x.mpq", "/srv/wow|wow.exe",
                                            "c:/games/wow|data/enus/locale-enus.mpq", "no separator"}));
}

// A file of today's keys is taken as it is; one key that only looks current among them still
// gets rebuilt.
TEST_F(VerificationCacheFile, AKeyThatOnlyLooksCurrentIsRebuiltAmongCurrentOnes) {
  struct Case {
    std::string stored, loaded;
  };
  // The first row is a current key and stays as it is; each other row has one flaw. Empty, "." and
  // ".." segments and a drive prefix are dropped from the relative part. A ".." is not resolved
  // against the segment before it: "data/../b.mpq" becomes "data/b.mpq", not "b.mpq".
  const Case cases[] = {
      {"/srv/wow|data/b.mpq", "/srv/wow|data/b.mpq"},   {"/srv/wow|data//b.mpq", "/srv/wow|data/b.mpq"},
      {"/srv/wow|./data/b.mpq", "/srv/wow|data/b.mpq"}, {"/srv/wow|data/../b.mpq", "/srv/wow|data/b.mpq"},
      {"/srv/wow|c:data/b.mpq", "/srv/wow|data/b.mpq"}, {"/srv/wow|data/b.mpq/", "/srv/wow|data/b.mpq"},
      {"/srv/wow|/data/b.mpq", "/srv/wow|data/b.mpq"},  {"/srv/Wow|data/b.mpq", "/srv/wow|data/b.mpq"},
      {"/srv/wow/|data/b.mpq", "/srv/wow|data/b.mpq"},  {"/srv/wow|data/B.mpq", "/srv/wow|data/b.mpq"},
      {"/srv/wow|data\\b.mpq", "/srv/wow|data/b.mpq"},
  };
  for (const auto& c : cases) {
    VerificationCache stored{1, {}, std::nullopt};
    stored.files["/srv/wow|data/a.mpq"] = entry();
    // Stored next to a current key, so a loader that judged the file by its first key would miss
    // this one.
    stored.files[c.stored] = entry("b" + kDigest.substr(1));
    write_text(cache_path, to_json(stored));
    const VerificationCache cache = load_verification_cache(cache_path);
    // Two records must remain: the rebuilt key is for b.mpq and must neither be lost nor fall
    // together with a.mpq.
    ASSERT_EQ(cache.files.size(), 2u) << c.stored;
    EXPECT_TRUE(cache.files.contains("/srv/wow|data/a.mpq")) << c.stored;
    EXPECT_TRUE(cache.files.contains(c.loaded)) << c.stored;
  }
}

TEST_F(VerificationCacheFile, AFailedSaveLeavesNothingBehind) {
  // A bare file name has no folder part, and the save refuses it before touching the disk.
  EXPECT_EQ(save_verification_cache("verified-file-hashes-v1.json", VerificationCache{1, {}, {}}).error().message,
            "The verification cache has no parent directory.");
  // A save does not create the folder it is to write into. The message must name the path and end
  // with the system's own reason.
  const fs::path inside_missing = scratch / "gone" / "verified-file-hashes-v1.json";
  const auto saved = save_verification_cache(inside_missing, VerificationCache{1, {}, {}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("Could not save verified file results to " + inside_missing.string() + ": "))
      << saved.error();
  EXPECT_TRUE(saved.error().message.ends_with(os_error_text(testing::kMissingFolderOnTheWay))) << saved.error().message;
  // Neither the "gone" folder nor a temporary file may appear after the failure.
  EXPECT_TRUE(testing::folder_names(scratch.path()).empty());
}

TEST_F(VerificationCacheFile, ASaveRemovesTheTemporaryFilesOfKilledSavesAndNothingElse) {
  const std::vector<std::string> left = {".verification-cache-0123456789abcdef.tmp",
                                         ".verification-cache-ffffffffffffffff.tmp"};
  // Near misses of the temporary name, which is the prefix, exactly 16 lower-case hex digits and
  // ".tmp". In order: 15 digits, 17 digits, a "g" among them, a further ending, another program
  // part's file, and no leading dot. Loosening the pattern would delete files that are not the
  // cache's.
  std::vector<std::string> others = {
      ".verification-cache-0123456789abcde.tmp",
      ".verification-cache-0123456789abcdef0.tmp", ".verification-cache-0123456789abcdeg.tmp",
      ".verification-cache-0123456789abcdef.tmp.old", ".launcher-settings.json.12.tmp",
      "verification-cache-0123456789abcdef.tmp"};
#ifndef _WIN32
  // Another letter case is another name here; on Windows it names the first of `left`.
  others.push_back(".verification-cache-0123456789ABCDEF.tmp");
#endif
  for (const auto& name : left) write_text(scratch / name, "{\"version\":1,\"fi");
  for (const auto& name : others) write_text(scratch / name, "someone else's");
  ASSERT_TRUE(save_verification_cache(cache_path, VerificationCache{1, {}, {}}));
  std::vector<std::string> expected = others;
  expected.push_back("verified-file-hashes-v1.json");
  // The names above are listed by kind, while the folder's listing is compared in sorted order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::folder_names(scratch.path()), expected);
}

TEST_F(VerificationCacheFile, AHitNeedsTheSameFingerprintAndListedHashAndAWellFormedDigest) {
  VerificationCache cache{1, {}, {}};
  const std::string key = "/srv/wow|wow.exe";
  cache.files[key] = entry();
  const auto current = std::optional<FileFingerprint>(fingerprint());

  EXPECT_NE(lookup_cached_verification(cache, key, kDigest, current), nullptr);
  // The listed digest is compared without regard to letter case or surrounding white space, so
  // capitals and a trailing space still hit.
  EXPECT_NE(lookup_cached_verification(cache, key, std::string(64, 'A') + " ", current), nullptr);
  // A file that gives no fingerprint cannot hit, even when its key and listed digest are in the
  // cache.
  EXPECT_EQ(lookup_cached_verification(cache, key, kDigest, std::nullopt), nullptr);
  EXPECT_EQ(lookup_cached_verification(cache, "/srv/wow|other.exe", kDigest, current), nullptr);
  EXPECT_EQ(lookup_cached_verification(cache, key, std::string(64, 'b'), current), nullptr);

  struct Change {
    const char* name;
    void (*apply)(FileFingerprint&);
  };
  // Each row alters one field of a matching fingerprint, so a comparison that forgot a field fails
  // under that field's name. The modified time moves by 100 ns, so the comparison may not round to
  // coarser units.
  const std::vector<Change> changes = {
      {"size", [](FileFingerprint& f) { f.size += 1; }},
      {"modified", [](FileFingerprint& f) { f.modified_nanos += 100; }},
      {"created", [](FileFingerprint& f) { f.created_nanos = 100; }},
      {"identity", [](FileFingerprint& f) { f.identity.reset(); }},
      {"changed", [](FileFingerprint& f) { f.changed = "1"; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    FileFingerprint other = fingerprint();
    change.apply(other);
    EXPECT_EQ(lookup_cached_verification(cache, key, kDigest, other), nullptr);
  }
  // One digest is a digit short; the other has the right length but ends in a letter that is no
  // hex digit. Either makes the record useless, although its fingerprint and listed digest still
  // match.
  for (const std::string& bad : {std::string(63, 'a'), std::string(63, 'a') + "x"}) {
    cache.files[key] = entry(bad);
    EXPECT_EQ(lookup_cached_verification(cache, key, kDigest, current), nullptr) << bad;
  }
}

// A run's finds see every edit made before them, whether its table of keys was made before the
// edit, is still to be made, or is made again after many finds.
TEST_F(VerificationCacheFile, ARunsFindsSeeEveryEditBeforeThem) {
  VerificationCache stored{kVerificationCacheVersion, {}, {}};
  for (int i = 0; i < 8; ++i) stored.files.emplace("/srv/wow|file-" + std::to_string(i), entry());
  ASSERT_TRUE(save_verification_cache(cache_path, stored));
  RunVerificationCache run(cache_path);
  const auto current = std::optional<FileFingerprint>(fingerprint());
  // Goes through the overload for a run, the one that may answer from its table of keys.
  const auto found = [&](const std::string& key) { return lookup_cached_verification(run, key, kDigest, current); };

  const CachedVerification* first = found("/srv/wow|file-0");
  ASSERT_NE(first, nullptr);
  // The find returns the address of the record in the run's own map, not of a copy. Later edits
  // can erase that record, so a result must not be kept across them.
  EXPECT_EQ(first, &run.cache().files.at("/srv/wow|file-0"));
  EXPECT_EQ(found("/srv/wow|new"), nullptr);

  // A find and an edit in turn, as a first check makes them, for more files than the cache holds.
  for (int round = 0; round < 40; ++round) {
    const std::string added = "/srv/wow|new-" + std::to_string(round);
    // Over 40 rounds each of the eight stored records is erased and put back five times, so the
    // finds meet new, erased and returned keys alike.
    const std::string removed = "/srv/wow|file-" + std::to_string(round % 8);
    SCOPED_TRACE(round);
    EXPECT_EQ(found(added), nullptr);
    run.edit().files.insert_or_assign(added, entry());
    run.edit().files.erase(removed);
    EXPECT_EQ(found(removed), nullptr);
    const CachedVerification* hit = found(added);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit, &run.cache().files.at(added));
    // The key comes back with another digest found, so a table that still held the erased record
    // would show up as the old value. It also shows that a digest unlike the listed one is still a
    // hit: the caller has to compare the two.
    run.edit().files.insert_or_assign(removed, entry(std::string(64, 'b')));
    hit = found(removed);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->actual_hash, std::string(64, 'b'));
  }
  // Finds with no edit between them, past the number that makes the table again.
  for (int i = 0; i < 100; ++i) {
    // The 40 added keys are asked for in turn, each hit followed by a miss: 200 finds without an
    // edit, with both outcomes checked throughout.
    ASSERT_NE(found("/srv/wow|new-" + std::to_string(i % 40)), nullptr) << i;
    ASSERT_EQ(found("/srv/wow|gone-" + std::to_string(i)), nullptr) << i;
  }
  // An edit after the long series of finds must make the table out of date again, or the erased
  // record would still be found.
  run.edit().files.erase("/srv/wow|new-3");
  EXPECT_EQ(found("/srv/wow|new-3"), nullptr);
}

// A run's cache is loaded once and saved on its interval and when it ends; what it holds in
// memory is what its later steps see.
TEST_F(VerificationCacheFile, ARunsCacheIsSavedOnItsIntervalAndAtItsEnd) {
  const fs::path path = scratch / "verified-file-hashes-v1.json";
  VerificationCache earlier;
  earlier.version = kVerificationCacheVersion;
  earlier.files.emplace("earlier", entry());
  ASSERT_TRUE(save_verification_cache(path, earlier));
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Reads the file afresh, apart from the run's memory; a missing file counts as 0 records.
  const auto on_disk = [&] { return load_verification_cache(path).files.size(); };
  {
    // The clock reads `now` by reference, so moving that variable moves the run's time and the
    // test needs no waiting.
    RunVerificationCache run(path, {.clock = [&now] { return now; }, .interval = std::chrono::seconds(2)});
    EXPECT_EQ(run.cache().files.size(), 1u);
    fs::remove(path);  // loaded once: nothing the run does reads the file again

    run.edit().files.emplace("first", entry());
    // Success here means that nothing went wrong, not that a save took place: no time has passed
    // since the run began, so the change stays in memory.
    ASSERT_TRUE(run.changed());
    EXPECT_FALSE(fs::exists(path)) << "saved before its interval";
    EXPECT_TRUE(run.cache().files.contains("first"));

    // Exactly the interval, which already counts as passed.
    now += std::chrono::seconds(2);
    run.edit().files.emplace("second", entry());
    ASSERT_TRUE(run.changed());
    // "earlier", "first" and "second": the save writes the whole cache from memory, so the record
    // from the removed file returns as well.
    EXPECT_EQ(on_disk(), 3u) << "the interval had passed";

    // The clock has not moved since the last save, so this record waits in memory for the end of
    // the run.
    run.edit().files.emplace("third", entry());
    ASSERT_TRUE(run.changed());
    EXPECT_EQ(on_disk(), 3u);
  }
  EXPECT_EQ(on_disk(), 4u) << "the end of the run saves what is pending";

  // A save that fails is told once, and tried again only with the next change.
  const fs::path unwritable = scratch / "no-such-folder" / "verified-file-hashes-v1.json";
  // With an interval of zero each change is due at once, so changed() tries to save and meets the
  // missing folder.
  RunVerificationCache failing(unwritable, {.clock = [&now] { return now; }, .interval = std::chrono::seconds(0)});
  failing.edit().files.emplace("first", entry());
  const auto failed = failing.changed();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Could not save verified file results to " + unwritable.string()));
  // The failure was already reported by changed(), and with no new change there is nothing to try,
  // so this gives no second error.
  EXPECT_TRUE(failing.save_pending());
  failing.edit().files.emplace("second", entry());
  EXPECT_FALSE(failing.changed());
}

// A cache far past the size the loader once stopped at (64 MiB) is read: the records of every
// other folder in it survive a run over one folder.
TEST_F(VerificationCacheFile, ACacheOfManyFoldersPastTheOldBoundIsKept) {
  VerificationCache stored;
  stored.version = kVerificationCacheVersion;
  stored.files.emplace("/games/first|data/a.mpq", entry());
  stored.files.emplace("/games/second|data/b.mpq", entry());
  // White space between tokens stands in for the other records' bytes.
  const std::string text = to_json(stored);
  // Takes off the closing brace, adds 65 MiB of spaces and puts the brace back: still valid JSON
  // with two records, but past 64 MiB.
  write_text(cache_path, text.substr(0, text.size() - 1) + std::string((std::size_t{65} << 20), ' ') + "}");
  ASSERT_GT(fs::file_size(cache_path), std::uint64_t{64} << 20);
  std::vector<std::string> logged;
  {
    RunVerificationCache run(cache_path, {.log = [&](const std::string& entry) { logged.push_back(entry); }});
    EXPECT_EQ(run.cache().files.size(), 2u);
    run.edit().files.emplace("/games/third|data/c.mpq", entry());
    ASSERT_TRUE(run.changed());
    // Saves explicitly so that a failure can be seen; the end of the run has no result to check.
    ASSERT_TRUE(run.save_pending());
  }
  const VerificationCache saved = load_verification_cache(cache_path);
  EXPECT_EQ(saved.files.size(), 3u);
  EXPECT_TRUE(saved.files.contains("/games/first|data/a.mpq"));
  EXPECT_TRUE(saved.files.contains("/games/second|data/b.mpq"));
  // A line in the log would mean that the large file had been set aside.
  EXPECT_EQ(logged, std::vector<std::string>{});
}

// A file that cannot be taken is left alone by a run that changes nothing; the first save of a
// run that does replaces it and says so in the log, once. An empty file holds nothing to lose.
TEST_F(VerificationCacheFile, AFileSetAsideIsReplacedOnlyByASaveThatSaysSo) {
  const std::string start = "The verification cache " + path_text(cache_path) + " was set aside because ";
  const std::string end = "; a new one replaced it, and the files it recorded are checked again.";
  const struct {
    const char* name;
    std::function<void()> place;
    std::string because;  // empty: nothing is told
  } cases[] = {
      {"not a cache", [&] { write_text(cache_path, "[]"); }, "it is not a verification cache: "},
      {"another format", [&] { write_text(cache_path, "{\"version\":2,\"files\":{}}"); },
       "it is a verification cache of format 2, not 1"},
      {"past the bound",
       [&] {
         // Growing the file by resizing spares the test from writing the gigabyte itself. One byte
         // over the limit is enough to be refused.
         write_text(cache_path, "{");
         fs::resize_file(cache_path, kVerificationCacheReadLimit + 1);
       },
       "it could not be read: the file is larger than 1024 MiB, more than a file of its kind holds"},
      {"empty", [&] { write_text(cache_path, ""); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    const auto size = fs::file_size(cache_path);
    std::vector<std::string> logged;
    const auto log = [&](const std::string& entry) { logged.push_back(entry); };
    { RunVerificationCache untouched(cache_path, {.log = log}); }
    EXPECT_EQ(fs::file_size(cache_path), size);
    EXPECT_TRUE(logged.empty());

    {
      RunVerificationCache run(cache_path, {.log = log});
      EXPECT_TRUE(run.cache().files.empty());
      run.edit().files.emplace("/games/wow|wow.exe", entry());
      ASSERT_TRUE(run.changed());
      ASSERT_TRUE(run.save_pending());
      // A second change and save in the same run: the file set aside is by then replaced, so the
      // log must not be told again.
      run.edit().files.emplace("/games/wow|wow-64.exe", entry());
      ASSERT_TRUE(run.changed());
      ASSERT_TRUE(run.save_pending());
    }
    EXPECT_EQ(load_verification_cache(cache_path).files.size(), 2u);
    if (c.because.empty()) {
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(start + c.because)) << logged[0];
    EXPECT_TRUE(logged[0].ends_with(end)) << logged[0];
    // Here the reason goes on after the colon with detail the test does not pin down, so only its
    // start and end are checked; the other messages must match in full.
    if (std::string_view(c.name) != "not a cache") {
      EXPECT_EQ(logged[0], start + c.because + end);
    }
  }
}

// A run of the application tells the activity log.
TEST_F(VerificationCacheFile, TheApplicationsRunTellsTheActivityLog) {
  const fs::path data_dir = scratch / "data";
  auto app = testing::make_test_app(data_dir);
  // Put in place before the run is opened, so the run finds a format it does not take.
  write_text(data_dir / kVerificationCacheFileName, "{\"version\":2,\"files\":{}}");
  {
    auto run = open_run_verification_cache(**app);
    ASSERT_TRUE(run) << run.error();
    (*run)->edit().files.emplace("/games/wow|wow.exe", entry());
    ASSERT_TRUE((*run)->changed());
  }
  const std::string log = read_text(data_dir / kSavedDataLogName);
  // The line begins with a part that is not compared, so the check starts at the two spaces before
  // the message. The log is read after the block has ended, and the run with it, by which time the
  // pending save has been made.
  EXPECT_TRUE(log.ends_with("  The verification cache " + path_text(data_dir / kVerificationCacheFileName) +
                            " was set aside because it is a verification cache of format 2, not 1; a new one "
                            "replaced it, and the files it recorded are checked again.\n"))
      << log;
}

TEST_F(VerificationCacheFile, ARunsKeysAreThoseOfTheResolvedFolder) {
  fs::create_directories(scratch / "Games" / "WoW");
  VELMORAN_FOLDER_LINK_OR_SKIP(scratch / "Games", scratch / "Linked");
  RunVerificationCache run(scratch / "cache.json");
  // Reaches one folder directly and through a link, and adds a folder that does not exist, for
  // which a key must still be made.
  for (const fs::path& folder : {scratch / "Games" / "WoW", scratch / "Linked" / "WoW", scratch / "Missing"}) {
    EXPECT_EQ(run.key(folder, "Data\\Patch-A.MPQ"), verification_cache_key(resolve_cache_root(folder), "Data\\Patch-A.MPQ"))
        << folder;
  }
  // Link, slashes and letter case together: both spellings name the same file, so they must share
  // one record, or it would be hashed once for each.
  EXPECT_EQ(run.key(scratch / "Linked" / "WoW", "Data/x.MPQ"), run.key(scratch / "Games" / "WoW", "data/X.mpq"));
}

// A digest is taken and recorded only of a file of its listed size, so every well-formed record of
// a base archive of the folder tells its hosted size, the record of a digest found unequal to the
// listed one too (a damaged archive a repair hashed); nothing else does.
TEST_F(VerificationCacheFile, TheRecordsTellTheHostedSizesOfAFoldersBaseArchives) {
  const fs::path game = scratch / "Game";
  const fs::path other = scratch / "Other";
  fs::create_directories(game);
  fs::create_directories(other);
  struct Case {
    const char* name;
    fs::path folder;
    std::string relative;
    std::string actual;
    HostedStockSizes sizes;
  };
  // The 5 is the size in fingerprint(), and the name comes back in lower case whatever the
  // record's spelling. "size=4" stands where a digest would be and is not one, so that record
  // tells nothing.
  const Case cases[] = {
      {"a digest equal to the listed one", game, "Data/world.MPQ", kDigest, {{"data/world.mpq", 5}}},
      {"a digest unequal to it", game, "Data/world.MPQ", std::string(64, 'b'), {{"data/world.mpq", 5}}},
      {"under another letter case", game, "data/WORLD.mpq", std::string(64, 'b'), {{"data/world.mpq", 5}}},
      {"no digest", game, "Data/world.MPQ", "size=4", {}},
      {"a file that is no base archive", game, "Data/enUS/locale-enUS.MPQ", kDigest, {}},
      {"another folder's archive", other, "Data/world.MPQ", kDigest, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerificationCache cache;
    cache.files[verification_cache_key(resolve_cache_root(c.folder), c.relative)] = entry(c.actual);
    // The question is always about `game`, so the record stored under `other` must not add a size.
    EXPECT_EQ(recorded_stock_sizes(cache, game), c.sizes);
  }
}

}  // namespace
}  // namespace velmoran
