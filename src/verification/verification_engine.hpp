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
#include "platform/storage_kind.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

struct VerificationOutcome {
  // The file in the list the check was given, not a copy of it: valid while that list is. A
  // copy of every listed file cost a quick check nearly a tenth of its time.
  const ExpectedFile& file;
  // Missing, not a regular file, another size, or another digest than listed.
  bool mismatch = false;
};

struct VerificationHooks {
  // The monotonic clock of the progress reports; empty means the steady clock. When the cache is
  // saved is the run cache's own rule, on its own clock.
  std::function<SteadyClock::time_point()> clock;
  // Where further files are hashed while the calling thread hashes one; none: one file at a
  // time. The calling thread keeps working too, so a pool that is busy elsewhere only slows
  // the run down.
  asio::thread_pool* workers = nullptr;
  // How many files are hashed at once (never more than the cores); none: as hash_plan chooses.
  std::optional<std::size_t> hash_workers;
  // The kind of storage that holds the folder; none: the folder's own.
  std::optional<platform::StorageKind> storage;
};

// Files read side by side, each by its own thread, on storage without moving parts.
inline constexpr std::size_t kDefaultHashWorkers = 4;
// Threads that hash what one reader reads: one per core, up to this many.
inline constexpr std::size_t kMostHashWorkers = 16;

// How a run hashes the files it reads: on how many threads at once, and whether their reads take
// turns at one reader in list order. Only storage that says it has no moving parts has every
// thread read its own file; a spinning disk, and storage that does not say, gets one reader, so
// its head is not sent back and forth between files, and its pieces are hashed on every core.
struct HashPlan {
  std::size_t workers = 1;
  bool one_reader = true;
  bool operator==(const HashPlan&) const = default;
};
HashPlan hash_plan(std::optional<std::size_t> asked, platform::StorageKind storage, std::size_t cores,
                   std::size_t files_to_read);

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
