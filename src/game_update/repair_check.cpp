/*
 * Checks an installed client against the hosted version and list and answers what needs
 * downloading. repair_check runs as one registered operation: it opens the verification cache,
 * accepts the game folder, fetches the hosted version and then its list, and inspects the folder
 * before it verifies the installed files. The cache, the cancel flag and the repair progress file
 * tie these stages together. A quick check with nothing to repair goes on to reconcile the update
 * record, which may yield retired files; in either mode, having nothing to repair clears the saved
 * progress.
 */
#include "game_update/repair_check.hpp"

#include <filesystem>
#include <memory>

#include "app/activity_log.hpp"
#include "app/cancellable.hpp"
#include "app/data_folder.hpp"
#include "app/operation_registry.hpp"
#include "app/progress_reporter.hpp"
#include "base/ascii_case.hpp"
#include "game_update/installed_update.hpp"
#include "game_update/update_catalog.hpp"
#include "game_folder/client_locale.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/folder_review.hpp"
#include "verification/hashing.hpp"
#include "verification/hosted_documents.hpp"
#include "verification/installed_files.hpp"
#include "verification/repair_progress.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStockRepairLocale = "enUS";

// Explains what a full repair could not cover. The locale is tested first, so deDE gets the first
// text whatever the count; enUS in any letter case with 0 locale files checked gets the second,
// and with 1 or more there is no notice.
std::optional<std::string> full_repair_notice(const std::string& locale, std::uint64_t locale_stock_files_checked) {
  if (!equals_ignoring_ascii_case(locale, kStockRepairLocale)) {
    return "Only " + std::string(kStockRepairLocale) + " stock locale repair is available. Shared stock files " +
           "were checked, but " + locale + " locale files cannot be repaired.";
  }
  if (locale_stock_files_checked == 0) {
    return std::string(kStockRepairLocale) + " stock locale files are not hosted yet. Full Repair can check shared " +
           "stock files, but it cannot repair locale files yet.";
  }
  return std::nullopt;
}

}  // namespace

Result<HttpsClient> make_repair_http_client(Result<HttpsClient> built) {
  if (!built) return fail(prefixed("Failed to create HTTP client: ", std::move(built.error())));
  return built;
}

Result<UpdateCheckResult> repair_check(App& app, const std::string& mode, std::optional<bool> invalidate_cache,
                                       const std::optional<std::string>& operation_id) {
  // The mode must equal one of the two constants exactly. It is refused before begin_operation, so
  // a wrong mode registers no operation.
  const bool full_mode = mode == kRepairModeFull;
  if (!full_mode && mode != kRepairModeQuick) return fail("Choose Quick Repair or Full Repair.");
  auto guard = begin_operation(app, full_mode ? "Full repair check" : "Quick repair check", operation_id);
  if (!guard) return fail(guard.error());

  // One copy of the cache serves the whole check: it tells a client that lost its marker files
  // from another client, the scope is opened in it, the verification reads and records in it,
  // and it reaches the file through its own saves.
  auto opened = open_run_verification_cache(app);
  if (!opened) return fail(opened.error());
  std::shared_ptr<RunVerificationCache> cache = std::move(*opened);
  auto game_folder = require_enus_game_directory(app, stock_sizes_on_record(*cache));
  if (!game_folder) return fail(game_folder.error());
  const std::string locale = preferred_client_locale(*game_folder);
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  const fs::path progress_path = *data_dir / kRepairProgressFileName;

  HttpsClientOptions options;
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLongCheckRequestTimeout);
  auto client = make_repair_http_client(HttpsClient::create(app.service().extra_ca_file, options));
  if (!client) return fail(client.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto hosted_version = fetch_hosted_version_cancellably(app, *client, flag);
  if (!hosted_version) return fail(hosted_version.error());
  auto list = fetch_hosted_update(app, *client, flag, *hosted_version);
  if (!list) return fail(list.error());

  ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "inspecting", *game_folder, 0, std::nullopt);
  // The hosted list is parsed once here for every step below, and each refusal still comes where
  // it always has: an unsafe update path refuses the inspection before its walk; an unsafe game
  // file is not hosted for the inspection and refuses the repair right after it, so the
  // inspection's findings of such a list are never shown.
  auto updates = parse_hosted_paths(list->updates);
  if (!updates) return fail(updates.error());
  auto game_files = parse_hosted_paths(list->game_files);
  // Two results are nested here: the outer one fails when the blocking task could not finish and
  // gets a prefix, the inner one is the inspection's own refusal and is passed on as it is. The
  // task captures copies of the lists, which is why both can still be moved into `hosted`
  // afterwards.
  auto findings = run_blocking<Result<RepairFolderFindings>>(
      app, [folder = *game_folder, updates = *updates,
            game_files = game_files ? *game_files : std::vector<HostedPath>{}, locale,
            reporter]() -> Result<Result<RepairFolderFindings>> {
        return inspect_folder_for_repair(folder, updates, game_files, locale, &reporter);
      });
  if (!findings) return fail(prefixed("The file operation could not finish: ", std::move(findings.error())));
  if (!*findings) return fail(findings->error());
  append_saved_data_log(app, (*findings)->log_lines);

  if (!game_files) return fail(game_files.error());
  const HostedListPaths hosted{std::move(*game_files), std::move(*updates)};
  auto expected = expected_client_files(*list, hosted, locale);
  if (!expected) return fail(expected.error());
  VerificationHooks hooks = app_verification_hooks(app);
  auto full = prepare_repair_progress(progress_path, *cache, *game_folder, mode, *hosted_version, *expected, locale,
                                      invalidate_cache.value_or(true), activity_note(app));
  if (!full) return fail(full.error());

  if (flag.is_set()) return cancelled_failure();
  const std::optional<std::string> current_id = current_operation_id(app);
  // The task holds its own shared pointer to the cache, so the cache lives at least as long as the
  // task does. The results are nested as for the inspection: outer for the task, inner for the
  // check.
  auto checked = run_blocking<Result<InstalledFilesCheck>>(
      app, [folder = *game_folder, expected = *expected, locale, full_mode, flag, current_id,
            progress = verification_progress_emitter(app), cache, full = *full,
            hooks]() -> Result<Result<InstalledFilesCheck>> {
        return check_installed_files(folder, expected, locale, full_mode, flag, current_id, progress, *cache, full,
                                     hooks);
      });
  if (!checked) return fail(prefixed("Client verification could not finish: ", std::move(checked.error())));
  if (!*checked) return fail(checked->error());
  InstalledFilesCheck& installed = **checked;

  std::vector<std::string> retired;
  // The record is reconciled only after a quick check that looked at one file or more and found
  // nothing to repair. With files_checked at 0 the empty repair list proves nothing, so the step
  // is skipped. In full mode `retired` stays empty.
  if (!full_mode && installed.files_to_repair.empty() && installed.files_checked > 0) {
    auto catalog_dir = resolve_app_data_dir(app);
    if (!catalog_dir) return fail(catalog_dir.error());
    auto reconciled = reconcile_installed_update(*catalog_dir / kUpdateCatalogFileName, *game_folder,
                                                 *hosted_version, hosted, *expected, activity_note(app));
    if (!reconciled) return fail(reconciled.error());
    append_saved_data_log(app, reconciled->refusals);
    retired = std::move(reconciled->paths);
  }
  // Progress is kept while files are still to be repaired. Retained mismatches alone do not keep
  // it, and a failure to clear it fails the whole check.
  if (installed.files_to_repair.empty()) {
    if (auto cleared = clear_repair_progress(progress_path, *game_folder, mode, *hosted_version); !cleared) {
      return fail(cleared.error());
    }
  }

  UpdateCheckResult result;
  result.files_checked = installed.files_checked;
  // The size is read before the next line moves the list away; read afterwards, it could be 0 and
  // make the client look up to date.
  result.files_needing_update = installed.files_to_repair.size();
  result.files_to_download = std::move(installed.files_to_repair);
  result.retained_mismatches = std::move(installed.retained_mismatches);
  // Example: nothing to repair, no retained mismatch and 1 retired file gives up_to_date false and
  // update_available true with the hosted version. Nothing to repair, 1 retained mismatch and no
  // retired file gives false for both.
  result.up_to_date = result.files_needing_update == 0 && result.retained_mismatches.empty() && retired.empty();
  result.update_available = !retired.empty();
  if (result.update_available) result.update_version = *hosted_version;
  result.retired_files = std::move(retired);
  if (full_mode) result.repair_notice = full_repair_notice(locale, installed.locale_stock_files_checked);
  result.extra_and_stock = std::move((*findings)->files);
  return result;
}

}  // namespace velmoran
