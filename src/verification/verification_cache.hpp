#pragma once
// verified-file-hashes-v1.json: for every game file ever checked, the digest found and the
// file's fingerprint at that moment, so that an unchanged file need not be read again. One file
// serves every game folder; each key carries its folder. A run of work over many files holds
// one copy for the whole run (RunVerificationCache) instead of loading and saving the file for
// every file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/client_model.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kVerificationCacheFileName = "verified-file-hashes-v1.json";
inline constexpr std::uint32_t kVerificationCacheVersion = 1;
// The largest cache file read. A record takes about 560 bytes, so this holds nearly two million
// files, many times what every client and add-on folder a player ever checked add up to; a
// larger file would take the launcher's memory several times over once it is decoded.
inline constexpr std::uint64_t kVerificationCacheReadLimit = std::uint64_t{1} << 30;

// The folder whose text forms the folder part of the keys: the folder's final path with links
// resolved, or the folder exactly as given when that cannot be found out. Never fails.
std::filesystem::path resolve_cache_root(const std::filesystem::path& folder);

// "{folder key}|{relative path key}".
std::string verification_cache_key(const std::filesystem::path& folder, const std::filesystem::path& relative);

// A missing, unreadable, malformed or other-version file gives the empty cache (version 1).
VerificationCache load_verification_cache(const std::filesystem::path& cache_path);

// The same, and why a file that holds something was not taken (a sentence's end, as in "it is
// not a verification cache: ..."); none when the file was taken, is missing or is empty.
struct LoadedVerificationCache {
  VerificationCache cache;
  std::optional<std::string> set_aside;
};
LoadedVerificationCache load_verification_cache_telling(const std::filesystem::path& cache_path);

// Replaces the whole file through a flushed temporary file beside it.
// "The verification cache has no parent directory."; "Could not save verified file results to {}: {}".
Status save_verification_cache(const std::filesystem::path& cache_path, const VerificationCache& cache);

// The entry under `key` when its fingerprint equals the current one, its expected hash matches
// `expected_hash` and its actual hash is 64 hexadecimal digits. Whether it counts as a verified
// match is the caller's decision.
const CachedVerification* lookup_cached_verification(const VerificationCache& cache, const std::string& key,
                                                     std::string_view expected_hash,
                                                     const std::optional<FileFingerprint>& current);

// The listed hash as stored: Unicode white space trimmed at both ends, ASCII letters lower-cased.
std::string stored_hash_form(std::string_view listed_hash);

// Same length as the trimmed listed hash and equal to it ignoring ASCII case.
bool matches_listed_hash(std::string_view text, std::string_view listed_hash);

// When a run's cache is saved, and where it tells what became of the file: a save that replaced
// a file set aside, and a save that failed.
struct CacheSaveRules {
  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  std::chrono::steady_clock::duration interval = std::chrono::seconds(2);
  // Gets one activity-log entry; empty: standard error.
  std::function<void(const std::string&)> log{};
};

// The cache of one run (a download list, a check, a setup with its steps): loaded once, seen and
// changed in memory by every step of the run, so a later file sees what an earlier one recorded,
// and saved whole at most every `interval` (never more often than four times the last save
// took) and when the run ends. A run that is killed loses at most the records of its last
// interval, whose files the next check hashes again. Callers record a file only once it is in
// place with that hash, so a saved file never holds a record the disk does not bear out. A file
// that was there but could not be taken is replaced by the run's first save, which says so in
// the activity log: what it held is lost, and its files are hashed again. A save that fails says
// so there too, once for each distinct failure of the run, with what it costs: until a save
// succeeds, nothing checked is remembered, and every check reads every file again.
// Callers that go on after a failed save need not tell it themselves.
// The steps of a run take turns with it: it is not for two threads at once.
class RunVerificationCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Rules = CacheSaveRules;

  explicit RunVerificationCache(std::filesystem::path path, Rules rules = {});
  // Whatever way the run ends, what it recorded since the last save is saved; a failure of this
  // last save is told as any other (callers that must know save first with save_pending).
  ~RunVerificationCache();
  RunVerificationCache(const RunVerificationCache&) = delete;
  RunVerificationCache& operator=(const RunVerificationCache&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const VerificationCache& cache() const { return cache_; }
  // For a change; `changed` must follow it.
  VerificationCache& edit();
  // The entry under `key`, as cache().files holds it, or none. A check asks once for every file
  // of its list, and a search down a tree of tens of thousands of long keys was a dear part of
  // the quick check; a table of the keys is made for it, and dropped at the next edit.
  const CachedVerification* find(const std::string& key) const;
  // Marks a change and saves when a save is due; the failure of that save, if any.
  Status changed();
  // Saves what changed since the last try (nothing when nothing did). A failed try is not
  // repeated until something changes again: a data folder that refuses writes is not asked once
  // per file.
  Status save_pending();

  // verification_cache_key(resolve_cache_root(game_folder), relative), with the folder part
  // worked out once per folder for the run: resolving it and folding its case are not cheap.
  std::string key(const std::filesystem::path& game_folder, std::string_view relative);

 private:
  Clock::time_point now() const { return rules_.clock ? rules_.clock() : Clock::now(); }
  void tell(const std::string& entry) const;
  void tell_failure(const Failure& failure);

  std::filesystem::path path_;
  Rules rules_;
  VerificationCache cache_;
  // Why the file found at the start was not taken, until a save has replaced it.
  std::optional<std::string> set_aside_;
  // The failures of this run's saves told so far.
  std::set<std::string> told_failures_;
  bool pending_ = false;
  Clock::time_point last_save_;
  Clock::duration last_save_took_{};
  std::unordered_map<std::filesystem::path::string_type, std::string> key_prefixes_;
  // The entries by key, while nothing changed since the table was made. Finds made without it
  // since the last edit: it is made again once they add up to the entries it would hold, so work
  // that changes the cache between its finds does not rebuild it for every file.
  struct Index;
  mutable std::unique_ptr<Index> index_;
  mutable std::size_t finds_without_index_ = 0;
};

// lookup_cached_verification through the run's table of its entries.
const CachedVerification* lookup_cached_verification(const RunVerificationCache& cache, const std::string& key,
                                                     std::string_view expected_hash,
                                                     const std::optional<FileFingerprint>& current);

// The cache of a run in the application's data folder, on the application's clock; the message of
// resolve_app_data_dir when that folder cannot be had.
Result<std::unique_ptr<RunVerificationCache>> open_run_verification_cache(App& app);

// What the records tell of the hosted sizes of a game folder's stock archives: the size each base
// archive had when its digest was taken, which happens only at its listed size (a digest found
// unequal to the listed one, in a repair, too). client_data's source.
HostedStockSizes recorded_stock_sizes(const VerificationCache& cache, const std::filesystem::path& game_folder);
// From the data folder's cache file, read only when the source is asked (none is known when that
// folder cannot be had), or from a run's copy, which is read already.
HostedStockSizesSource stock_sizes_on_record(App& app);
HostedStockSizesSource stock_sizes_on_record(const RunVerificationCache& cache);

}  // namespace velmoran
