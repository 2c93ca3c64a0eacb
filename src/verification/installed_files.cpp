#include "verification/installed_files.hpp"

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/path_spelling.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_identity.hpp"
#include "verification/repair_progress.hpp"
#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// A Full Repair keeps an update archive whose installed size lies within a fifth of the listed
// size (at least one byte) rather than downloading it again.
bool within_update_archive_tolerance(const fs::path& path, std::uint64_t listed_size) {
  const auto metadata = platform::read_path_metadata(path);
  if (!metadata || metadata->kind != platform::PathKind::RegularFile) return false;
  const std::uint64_t tolerance = std::max<std::uint64_t>(listed_size / 5, 1);
  const std::uint64_t actual = metadata->size;
  const std::uint64_t distance = actual > listed_size ? actual - listed_size : listed_size - actual;
  return distance <= tolerance;
}

}  // namespace

Result<InstalledFilesCheck> check_installed_files(const fs::path& game_folder,
                                                  const std::vector<ExpectedFile>& expected, std::string_view locale,
                                                  bool stock_selection,
                                                  const DownloadCancelFlag& flag,
                                                  const std::optional<std::string>& operation_id,
                                                  const VerificationProgressCallback& progress,
                                                  RunVerificationCache& cache, bool full,
                                                  const VerificationHooks& hooks) {
  const std::vector<ExpectedFile> selected = select_repair_files(expected, stock_selection, locale);

  // Within a repair check this finds the scope the check has just opened or resumed, in the
  // run's cache, and keeps it.
  std::optional<std::string> generation;
  if (const auto& stored = cache.cache().repair) generation = stored->generation;
  // A failed save does not stop the check: the cache tells it.
  static_cast<void>(begin_repair_verification_scope(cache, game_folder, selected, generation));

  auto outcomes = verify_expected_files(game_folder, selected, flag, operation_id, progress, &cache, full,
                                        /*in_repair_scope=*/true, hooks);
  if (!outcomes) return fail(outcomes.error());

  InstalledFilesCheck check;
  for (const auto& outcome : *outcomes) {
    const ExpectedFile& file = outcome.file;
    const std::string& relative = file.path.relative();
    check.files_checked += 1;
    const auto kind = classify_stock_file(relative);
    if (kind && kind->kind == StockFileKind::Kind::Locale) check.locale_stock_files_checked += 1;
    if (!outcome.mismatch) continue;
    if (stock_selection && file.path.key().find("wow-update-") != std::string::npos &&
        within_update_archive_tolerance(locate_listed_path(game_folder, relative), file.entry.size)) {
      check.retained_mismatches.push_back(relative);
    } else {
      check.files_to_repair.push_back(file.download());
    }
  }
  if (flag.is_set()) return cancelled_failure();
  return check;
}

}  // namespace velmoran
