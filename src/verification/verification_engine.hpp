#pragma once
// Checks a game folder against the files it must hold: each present as a regular file of the
// listed size whose SHA-256 equals the listed hash. Remembered results are reused where the
// rules allow, new results are recorded, the repair scope moves forward, and byte progress goes
// to a callback. It reads files and writes only the verification cache.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_folder/expected_files.hpp"
#include "app/app.hpp"
#include "base/result.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

struct VerificationOutcome {
  ExpectedFile file;
  // Missing, not a regular file, another size, or another digest than listed.
  bool mismatch = false;
  bool operator==(const VerificationOutcome&) const = default;
};

struct VerificationHooks {
  // The monotonic clock of the progress reports; empty means the steady clock. When the cache is
  // saved is the run cache's own rule, on its own clock.
  std::function<SteadyClock::time_point()> clock;
  // Where further files are hashed while the calling thread hashes one; none: one file at a
  // time. The calling thread keeps working too, so a pool that is busy elsewhere only slows
  // the run down.
  asio::thread_pool* workers = nullptr;
  // How many files are hashed at once (never more than the cores); none: up to
  // kDefaultHashWorkers on storage without moving parts, one on a spinning disk and wherever the
  // kind of storage cannot be told.
  std::optional<std::size_t> hash_workers;
};

inline constexpr std::size_t kDefaultHashWorkers = 4;

// `cache` is the cache of the run this check belongs to, which the run's other steps share:
// what this check records they see, and the cache's own rules decide when it is saved during
// the check. Whatever is still pending when the check ends is saved before it returns, however
// it ends; a failed save does not stop the check (the cache tells it, and the change reaches the
// file with the next save that succeeds). A check that changed nothing does not write the cache. None: no fingerprints are read and nothing is written. `full`: remembered
// results are never reused. `in_repair_scope`: a remembered result is reused only for files
// completed in the repair scope, and mismatching digests are recorded too.
Result<std::vector<VerificationOutcome>> verify_expected_files(
    const std::filesystem::path& folder, const std::vector<ExpectedFile>& expected_files,
    const DownloadCancelFlag& flag, const std::optional<std::string>& operation_id,
    const VerificationProgressCallback& progress, RunVerificationCache* cache, bool full, bool in_repair_scope,
    const VerificationHooks& hooks = {});

// Hashing several files at once changes only how soon the answer comes: the outcomes, the
// cache entries and the saves are those of one file after the other, in list order, and the
// progress events' byte and file counts only grow.
//
// Hooks that take the application's clock and hash on its blocking pool.
VerificationHooks app_verification_hooks(App& app);

}  // namespace velmoran
