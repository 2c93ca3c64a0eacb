/*
 * Checks a client folder in two passes, the folder inspection and then hashing of expected files
 * the inspection did not already list, and returns both as one inspection whose repair list has
 * grown by the hash failures. The app-facing function first gathers what comes from the App, such
 * as the cache, the reporter and the hooks, and then hands its own copies to a blocking task that
 * runs the folder-level function. The cache alone goes in as a bare pointer, so it has to stay
 * alive until that task is done.
 */
#include "verification/prepared_client.hpp"

#include <set>

#include "base/ascii_case.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_review.hpp"
#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

Result<SetupInspection> verify_prepared_client(const fs::path& game_folder, const ListDistributionResult& list,
                                               bool new_client_folder, StockFiles stock, const DownloadCancelFlag& flag,
                                               const std::optional<std::string>& operation_id,
                                               const VerificationProgressCallback& progress,
                                               const ProgressReporter& reporter,
                                               RunVerificationCache* cache, const VerificationHooks& hooks) {
  if (flag.is_set()) return cancelled_failure();
  auto inspection = inspect_client_folder(game_folder, list, new_client_folder, &reporter);
  if (!inspection) return inspection;

  // Lower-cased to be comparable with the expected files' keys. Without this set, a file the
  // inspection already lists would be hashed for nothing and could enter the repair list twice.
  std::set<std::string> listed;
  for (const auto& file : inspection->repair_files) listed.insert(ascii_lower(file.path));

  auto expected = expected_client_files(list, inspection->locale);
  if (!expected) return fail(expected.error());
  std::vector<ExpectedFile> candidates;
  for (auto& file : *expected) {
    if (listed.contains(file.path.key())) continue;
    // With by_digest the first half is false, so stock files stay candidates and are hashed like
    // the rest.
    if (stock == StockFiles::by_size && classify_stock_file(file.path.relative())) continue;
    candidates.push_back(std::move(file));
  }

  const bool full = cache == nullptr;
  auto outcomes = verify_expected_files(game_folder, candidates, flag, operation_id, progress, cache, full,
                                        /*in_repair_scope=*/false, hooks);
  if (!outcomes) return fail(outcomes.error());
  for (const auto& outcome : *outcomes) {
    // No duplicates can arise from the inspection's list: with 10 expected files of which it lists
    // 2, the other 8 are verified, and one mismatch makes 3 files to repair.
    if (outcome.mismatch) inspection->repair_files.push_back(outcome.file.download());
  }
  // A cancel that arrives during the last hash still ends as cancelled, not as a finished
  // inspection.
  if (flag.is_set()) return cancelled_failure();
  return inspection;
}

Result<SetupInspection> run_client_verification(App& app, const fs::path& game_folder,
                                                const ListDistributionResult& list, bool new_client_folder,
                                                const DownloadCancelFlag& flag, RunVerificationCache* cache,
                                                StockFiles stock) {
  // The blocking task owns its copies.
  fs::path folder = game_folder;
  ListDistributionResult hosted = list;
  // Holds the fallback cache for the length of the call; it must outlive the task below, which
  // sees only the raw pointer. Its destructor saves results still pending. If opening fails,
  // `cache` stays null and the check goes on, hashing every candidate.
  std::unique_ptr<RunVerificationCache> own;
  if (cache == nullptr) {
    if (auto opened = open_run_verification_cache(app)) own = std::move(*opened);
    cache = own.get();
  }
  ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "inspecting", folder, 0, std::nullopt);
  if (flag.is_set()) return cancelled_failure();
  VerificationProgressCallback progress = verification_progress_emitter(app);
  const std::optional<std::string> operation_id = current_operation_id(app);
  VerificationHooks hooks = app_verification_hooks(app);

  // The outer Result tells whether the task itself ran through, the inner one is the
  // verification's own answer. The prefix below goes on outer failures only, so a failure returned
  // by the check keeps its own message.
  auto finished = run_blocking<Result<SetupInspection>>(
      app, [folder = std::move(folder), hosted = std::move(hosted), new_client_folder, stock, flag, operation_id,
            progress = std::move(progress), reporter, cache, hooks]() -> Result<Result<SetupInspection>> {
        return verify_prepared_client(folder, hosted, new_client_folder, stock, flag, operation_id, progress,
                                      reporter, cache, hooks);
      });
  if (!finished) return fail(prefixed("Client verification could not finish: ", std::move(finished.error())));
  return std::move(*finished);
}

}  // namespace velmoran
