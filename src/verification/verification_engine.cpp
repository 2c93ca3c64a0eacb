#include "verification/verification_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "app/activity_log.hpp"
#include "game_folder/path_keys.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_identity.hpp"
#include "platform/os_error.hpp"
#include "base/encoding.hpp"
#include "verification/fingerprint.hpp"
#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

std::unexpected<Failure> cancelled() { return cancelled_failure(); }

bool is_listed_regular_file(const std::expected<platform::PathMetadata, int>& metadata, std::uint64_t listed_size) {
  return metadata && metadata->kind == platform::PathKind::RegularFile && metadata->size == listed_size;
}

// The private copy of the cache one run works on, where it is saved, and whether it changed
// since the last save was tried.
struct RunCache {
  fs::path path;
  VerificationCache cache;
  bool changed = false;
  SteadyClock::time_point last_save;
  SteadyClock::duration last_save_took{};
};

class Run {
 public:
  Run(const fs::path& folder, const std::vector<ExpectedFile>& files, const DownloadCancelFlag& flag,
      const std::optional<fs::path>& cache_path, bool full, bool in_repair_scope, const VerificationHooks& hooks)
      : folder_(folder),
        // The folder part of every key, worked out once: its Unicode case folding is not cheap.
        key_prefix_(normalize_folder_key(resolve_cache_root(folder)) + "|"),
        files_(files),
        flag_(flag),
        full_(full),
        in_repair_scope_(in_repair_scope),
        hooks_(hooks) {
    if (cache_path) cache_.emplace(RunCache{*cache_path, load_verification_cache(*cache_path), false, {}, {}});
  }

  Result<std::vector<VerificationOutcome>> execute(const std::optional<std::string>& operation_id,
                                                   const VerificationProgressCallback& progress) {
    size_pass();
    state_.operation_id = operation_id;
    state_.progress = progress;
    if (hooks_.clock) state_.clock = hooks_.clock;
    state_.start = state_.clock();
    state_.last_report = state_.start;
    if (cache_) cache_->last_save = state_.start;

    if (!full_ && cache_) {
      if (auto done = quick_pre_pass(); !done) return fail(done.error());
    }
    if (files_.empty()) report_verification_progress(state_);

    std::vector<VerificationOutcome> outcomes;
    outcomes.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      auto mismatch = check_file(i);
      if (!mismatch) return fail(mismatch.error());
      if (flag_.is_set()) return cancelled();
      state_.files_done += 1;
      report_verification_progress(state_);
      state_.bytes_verified = saturating_add(state_.bytes_verified, state_.current_file_bytes);
      state_.current_file_bytes = 0;
      outcomes.push_back(VerificationOutcome{files_[i], *mismatch});
    }
    if (flag_.is_set()) return cancelled();
    return outcomes;
  }

  // Saves the whole cache when it changed since the last try; every run ends with it, so a
  // finished, failed or cancelled run leaves the file holding every result it recorded. A failed
  // save is told and the run goes on: its changes reach the file with the next save.
  void save_pending() {
    if (!cache_ || !cache_->changed) return;
    cache_->changed = false;
    const auto started = state_.clock();
    const auto saved = save_verification_cache(cache_->path, cache_->cache);
    cache_->last_save = state_.clock();
    cache_->last_save_took = cache_->last_save - started;
    if (saved) return;
    std::fputs((saved.error().message + "\n").c_str(), stderr);
    if (hooks_.cache_save_failed) hooks_.cache_save_failed(saved.error().message);
  }

 private:
  const FileToDownload& listed(std::size_t i) const { return files_[i].download; }
  fs::path path_of(std::size_t i) const { return folder_ / listed(i).path; }
  // verification_cache_key(resolve_cache_root(folder), relative path).
  std::string key_of(std::size_t i) const { return key_prefix_ + relative_path_key_text(listed(i).path); }

  void size_pass() {
    state_.file_sizes.assign(files_.size(), 0);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (is_listed_regular_file(platform::read_path_metadata(path_of(i)), listed(i).size)) {
        state_.file_sizes[i] = listed(i).size;
        state_.total_bytes_to_verify = saturating_add(state_.total_bytes_to_verify, listed(i).size);
      }
    }
  }

  // A remembered result counts when the file is unchanged and, in a repair scope, completed
  // there; otherwise when its remembered digest is the listed one.
  const CachedVerification* reusable(std::size_t i, const std::string& key,
                                     const std::optional<FileFingerprint>& fingerprint) const {
    const auto* hit = lookup_cached_verification(cache_->cache, key, listed(i).hash, fingerprint);
    if (hit == nullptr) return nullptr;
    const bool counts = in_repair_scope_
                            ? is_completed_in_repair_scope(cache_->cache, key, listed(i).hash, listed(i).size)
                            : matches_listed_hash(hit->actual_hash, listed(i).hash);
    return counts ? hit : nullptr;
  }

  Status quick_pre_pass() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (flag_.is_set()) return cancelled();
      if (reusable(i, key_of(i), read_file_fingerprint(path_of(i))) != nullptr) {
        state_.total_bytes_to_verify -= std::min(state_.total_bytes_to_verify, state_.file_sizes[i]);
        state_.file_sizes[i] = 0;
      }
    }
    return {};
  }

  void count_file_bytes(std::size_t i, std::uint64_t size) {
    state_.file_sizes[i] = size;
    state_.total_bytes_to_verify = saturating_add(state_.total_bytes_to_verify, size);
  }

  // The mismatch flag of one file.
  Result<bool> check_file(std::size_t i) {
    if (flag_.is_set()) return cancelled();
    const fs::path path = path_of(i);
    const std::string key = key_of(i);
    const FileToDownload& file = listed(i);

    const std::optional<FileFingerprint> before = cache_ ? read_file_fingerprint(path) : std::nullopt;
    std::optional<std::string> reused;
    if (cache_ && !full_) {
      if (const auto* hit = reusable(i, key, before)) reused = hit->actual_hash;
    }
    if (!reused && state_.file_sizes[i] == 0 &&
        is_listed_regular_file(platform::read_path_metadata(path), file.size)) {
      count_file_bytes(i, file.size);
    }

    state_.current_file_index = i;
    state_.current_file_path = file.path;
    state_.current_file_bytes = 0;
    report_verification_progress(state_);

    std::string actual;
    bool used_reused = false;
    const auto metadata = platform::read_path_metadata(path);
    if (!metadata) return fail("Could not check " + path_text(path) + ": " + os_error_text(metadata.error()));
    if (metadata->kind == platform::PathKind::Missing) {
      actual = "missing";
    } else if (metadata->kind != platform::PathKind::RegularFile || metadata->size != file.size) {
      actual = "size=" + std::to_string(metadata->size);
    } else if (reused) {
      actual = *reused;
      used_reused = true;
    } else {
      auto digest = hash_file(path, flag_, state_);
      if (!digest) return fail(digest.error());
      actual = std::move(*digest);
    }
    bool mismatch = !matches_listed_hash(actual, file.hash);
    if (cache_) {
      if (auto recorded = record(i, key, before, used_reused, actual, mismatch); !recorded) return fail(recorded.error());
    }
    return mismatch;
  }

  Status record(std::size_t i, const std::string& key, const std::optional<FileFingerprint>& before, bool used_reused,
                std::string& actual, bool& mismatch) {
    const fs::path path = path_of(i);
    const FileToDownload& file = listed(i);
    VerificationCache& cache = cache_->cache;
    std::optional<FileFingerprint> after = read_file_fingerprint(path);
    if (used_reused && after != before) {
      // The file changed since its remembered result was taken: that result no longer holds.
      if (state_.file_sizes[i] == 0) count_file_bytes(i, file.size);
      auto digest = hash_file(path, flag_, state_);
      if (!digest) return fail(digest.error());
      actual = std::move(*digest);
      mismatch = !matches_listed_hash(actual, file.hash);
      after = read_file_fingerprint(path);
    }

    bool changed = false;
    const bool keep = (!mismatch || in_repair_scope_) && is_sha256_hex(actual) && before && after && *before == *after;
    if (keep) {
      const auto* existing = lookup_cached_verification(cache, key, file.hash, after);
      if (existing == nullptr || existing->actual_hash != actual) {
        cache.files.insert_or_assign(key, CachedVerification{stored_hash_form(file.hash), actual, *after});
        changed = true;
      }
      if (!used_reused && mark_completed_in_repair_scope(cache, key, file.hash, file.size)) changed = true;
    } else {
      changed = cache.files.erase(key) > 0;
    }
    if (changed) {
      cache_->changed = true;
      // Rewriting the whole file after every change would make a first check quadratic in the
      // number of files; saving after a while keeps it linear.
      const auto wait = std::max(hooks_.cache_save_interval, 4 * cache_->last_save_took);
      if (state_.clock() - cache_->last_save >= wait) save_pending();
    }
    return {};
  }

  const fs::path& folder_;
  const std::string key_prefix_;
  const std::vector<ExpectedFile>& files_;
  const DownloadCancelFlag& flag_;
  const bool full_;
  const bool in_repair_scope_;
  const VerificationHooks& hooks_;
  std::optional<RunCache> cache_;
  VerificationProgressState state_;
};

}  // namespace

Result<std::vector<VerificationOutcome>> verify_expected_files(
    const fs::path& folder, const std::vector<ExpectedFile>& expected_files, const DownloadCancelFlag& flag,
    const std::optional<std::string>& operation_id, const VerificationProgressCallback& progress,
    const std::optional<fs::path>& cache_path, bool full, bool in_repair_scope, const VerificationHooks& hooks) {
  if (flag.is_set()) return cancelled();
  Run run(folder, expected_files, flag, cache_path, full, in_repair_scope, hooks);
  auto outcomes = run.execute(operation_id, progress);
  run.save_pending();
  return outcomes;
}

VerificationHooks app_verification_hooks(App& app) {
  VerificationHooks hooks;
  // One line per distinct failure: a read-only data folder would otherwise add one per file.
  auto logged = std::make_shared<std::set<std::string>>();
  hooks.cache_save_failed = [&app, logged](const std::string& message) {
    if (logged->insert(message).second) append_saved_data_log(app, {message});
  };
  hooks.clock = [&app] { return app.now(); };
  return hooks;
}

}  // namespace velmoran
