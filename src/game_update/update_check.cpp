/*
 * Compares the version recorded for the game folder with the hosted one and answers up to date,
 * update available or restore needed. check_for_updates first clears the stored plan, then reads
 * the record, fetches the hosted version and writes both to a log. A recorded version that differs
 * leads to a plan, which is stored for the download and returned if it has files to fetch or
 * retire. A folder without a record can still be adopted through the cached folder version when
 * that equals the hosted one.
 */
#include "game_update/update_check.hpp"

#include <cstdio>
#include <chrono>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "app/operation_registry.hpp"
#include "base/unicode_text.hpp"
#include "game_update/installed_update.hpp"
#include "game_update/pending_update.hpp"
#include "game_update/update_catalog.hpp"
#include "game_update/version_cache.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/path_keys.hpp"
#include "verification/hosted_documents.hpp"
#include "net/https_client.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLocale = "enUS";

UpdateCheckResult up_to_date() {
  UpdateCheckResult result;
  result.up_to_date = true;
  return result;
}

// Written whole; the check goes on without it when it cannot be written, and the activity log
// says why the diagnostics lack it.
void write_update_check_log(App& app, const fs::path& game_folder, const std::optional<std::string>& installed,
                            std::string_view hosted) {
  // Without a data folder there is nowhere to write the log, so the step is left out without a
  // word.
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return;
  const fs::path log = *data_dir / kUpdateCheckedFilesLogName;
  auto written = write_file_atomically(log, update_check_log_text(std::chrono::system_clock::now(), game_folder,
                                                                  installed, hosted));
  if (!written) {
    append_saved_data_log(app, {"The update check's file log " + path_text(log) + " could not be saved: " +
                                written.error().message});
  }
}

}  // namespace

std::string format_update_check_time(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Floor rounds down for times before the epoch too, so the fraction is never negative: 1 ms
  // before it gives second -1 and 999,000,000 ns, printed as 1969-12-31 23:59:59.999 UTC.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const long long nanos = (since_epoch - seconds).count();
  // The calendar of the C++ library: the same on every system, with no time_t in between.
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{std::chrono::sys_days(day)};
  const std::chrono::hh_mm_ss clock{seconds - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  std::string result = text;
  char fraction[32] = "";
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and a whole second has
  // none: 250,000,000 ns gives .250, 250,500,000 gives .250500 and 1,500 gives .000001500.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
  }
  return result + fraction + " UTC";
}

std::string update_check_log_text(std::chrono::system_clock::time_point time, const fs::path& game_folder,
                                  const std::optional<std::string>& installed_version,
                                  std::string_view hosted_version) {
  return "Update check at " + format_update_check_time(time) + " for " + path_text(game_folder) +
         "\nInstalled version: " + installed_version.value_or("unknown") +
         "\nHosted version: " + std::string(hosted_version) +
         "\nThis action compares update versions; no game files are scanned or hashed.\n";
}

Result<UpdateCheckResult> check_for_updates(App& app, const std::optional<std::string>& operation_id) {
  auto guard = begin_operation(app, kUpdateCheckLabel, operation_id);
  if (!guard) return fail(guard.error());
  auto game_folder = require_configured_game_directory(app);
  if (!game_folder) return fail(game_folder.error());
  // From here on only an "update available" answer leaves a plan behind.
  if (auto cleared = clear_pending_update(app.pending_game_update); !cleared) return fail(cleared.error());

  HttpsClientOptions options;
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateCheckRequestTimeout);
  auto client = HttpsClient::create(app.service().extra_ca_file, options);
  if (!client) return fail(client.error());
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  const fs::path catalog_path = *data_dir / kUpdateCatalogFileName;

  // A record that cannot be read is not an error of the check: it asks for a repair.
  const auto record = read_installed_update(catalog_path, *game_folder);
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto hosted_version = fetch_hosted_version_cancellably(app, *client, flag);
  if (!hosted_version) return fail(hosted_version.error());
  // An unreadable record and a folder with no entry both appear as `unknown` in this log; the two
  // are told apart only below.
  write_update_check_log(app, *game_folder, record ? *record : std::nullopt, *hosted_version);

  if (!record) return restore_needed_result();
  // Versions are compared as exact text with no notion of newer or older: a recorded 1.3 against a
  // hosted 1.2 also goes on to the plan.
  if (*record && **record == *hosted_version) return up_to_date();

  if (*record) {
    auto list = fetch_hosted_update(app, *client, flag, *hosted_version);
    if (!list) return fail(list.error());
    // Parsed once for the plan, the retired files and the record. Parsing before the plan moves no
    // refusal: its only earlier one is for a blank version, and a fetched version is never blank.
    auto hosted = parse_hosted_paths(*list);
    if (!hosted) return fail(hosted.error());
    auto expected = expected_client_files(*list, *hosted, kLocale);
    if (!expected) return fail(expected.error());
    auto files = plan_game_update(*expected, *record, *hosted_version, catalog_path, *game_folder);
    if (!files) return fail(files.error());
    auto retired = list_retired_update_files(catalog_path, *game_folder, *hosted);
    if (!retired) return fail(retired.error());
    append_saved_data_log(app, retired->refusals);
    // This look at the cancel flag comes before the receipt or the plan is saved, so a cancel seen
    // here leaves neither behind.
    if (auto running = ensure_not_cancelled(flag); !running) return fail(running.error());

    // With nothing to download or retire, only the recorded version is behind. With 1.0 recorded
    // and 1.1 hosted, the receipt is rewritten as 1.1, and the next check stops at the version
    // comparison while 1.1 is still hosted.
    if (files->empty() && retired->paths.empty()) {
      if (auto recorded = record_installed_update(app, *game_folder, *hosted_version, *expected); !recorded) {
        return fail(recorded.error());
      }
      return up_to_date();
    }
    // check_pending_update_matches normalises only the folder it is given, so the key must be
    // stored normalised here. The files and retired paths are copied because the result below
    // needs them too.
    PendingUpdate plan{normalize_folder_key(*game_folder), *hosted_version, std::string(kLocale), *list, *files,
                       retired->paths};
    if (auto stored = store_pending_update(app.pending_game_update, std::move(plan)); !stored) {
      return fail(stored.error());
    }
    UpdateCheckResult result;
    result.files_needing_update = files->size();
    result.files_to_download = std::move(*files);
    result.update_available = true;
    result.update_version = *hosted_version;
    result.retired_files = std::move(retired->paths);
    return result;
  }

  // The catalog has no entry for this folder. The cached folder version can stand in for one, but
  // only if it equals the hosted version, and the list is fetched just for that case.
  const auto cached = read_cached_folder_version(app, *game_folder);
  if (!cached || *cached != *hosted_version) return restore_needed_result();
  auto list = fetch_hosted_update(app, *client, flag, *hosted_version);
  if (!list) return fail(list.error());
  auto adopted = adopt_cached_update_version(catalog_path, *game_folder, cached, *hosted_version, *list);
  if (!adopted) return fail(adopted.error());
  // Not adopting is no error: false asks for a restore, while a failure has already been passed on
  // above.
  return *adopted ? up_to_date() : restore_needed_result();
}

}  // namespace velmoran
