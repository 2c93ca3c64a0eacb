#include "setup/client_setup.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/cancellable.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_engine.hpp"
#include "downloads/download_list.hpp"
#include "game_update/update_catalog.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/running_game.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "setup/client_clone.hpp"
#include "setup/clone_paths.hpp"
#include "setup/setup_journal.hpp"
#include "setup/setup_steps.hpp"
#include "verification/hosted_documents.hpp"
#include "net/https_client.hpp"
#include "verification/prepared_client.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The page's text of an option; the journal keeps its own words for the two it records.
std::optional<SetupMode> parse_setup_mode(std::string_view text) {
  if (text == kExistingMode) return SetupMode::existing;
  if (text == kCloneMode) return SetupMode::clone;
  if (text == kNewMode) return SetupMode::fresh;
  return std::nullopt;
}

std::string_view setup_label(SetupMode mode) {
  switch (mode) {
    case SetupMode::existing: return "Set up existing client";
    case SetupMode::clone: return "Clone client";
    case SetupMode::fresh: return "Download new client";
  }
  return {};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::vector<FileToDownload> stock_downloads(const std::vector<FileToDownload>& files) {
  std::vector<FileToDownload> out;
  for (const FileToDownload& file : files) {
    if (file.source == kGameFilesSource) out.push_back(file);
  }
  return out;
}

bool is_stock_game_file(const FileToDownload& file) {
  return file.source == kGameFilesSource && classify_stock_file(file.path).has_value();
}

Result<double> speed_limit(App& app) {
  auto settings = read_launcher_settings(app);
  if (!settings) return fail(settings.error());
  return settings->download_speed_limit_mbps;
}

// What one run of the setup or of the stock repair works with once the hosted list is known.
struct SetupRun {
  App& app;
  const DownloadCancelFlag& flag;
  std::string_view label;
  fs::path folder;
  ListDistributionResult hosted;
  double speed_limit = 0;
  // One verification cache for every step: the checks, the clone, the downloads and the
  // verifications see what the steps before them recorded. None when the data folder cannot be
  // had (a step that needs it then fails with that folder's message).
  std::unique_ptr<RunVerificationCache> cache;
};

std::unique_ptr<RunVerificationCache> setup_cache(App& app) {
  auto opened = open_run_verification_cache(app);
  return opened ? std::move(*opened) : nullptr;
}

// The inspection's repair list, parsed once for the space check and the downloads after it. The
// inspection lists only expected files, so a refusal here stands for a list that changed under it.
Result<std::vector<HostedFile>> parsed_downloads(const std::vector<FileToDownload>& files) {
  std::vector<HostedFile> parsed;
  parsed.reserve(files.size());
  for (const FileToDownload& file : files) {
    auto hosted = HostedFile::parse(file);
    if (!hosted) return fail(hosted.error());
    parsed.push_back(std::move(*hosted));
  }
  return parsed;
}

// The free-space and write checks for a list, which run also for an empty one; then, when the
// list is not empty, its phase and its downloads.
Status download_phase(SetupRun& run, const std::vector<FileToDownload>& files, std::string_view phase) {
  auto parsed = parsed_downloads(files);
  if (!parsed) return fail(parsed.error());
  if (auto ready = run_download_preparation(run.app, run.folder, *parsed, run.flag, run.cache.get()); !ready) return ready;
  if (parsed->empty()) return {};
  emit_setup_phase(run.app, phase);
  return run_download_list(run.app, run.folder, std::move(*parsed), run.speed_limit, run.flag, run.cache.get());
}

// The inspection that follows the downloads of a phase.
Result<SetupInspection> check_after_downloads(SetupRun& run) {
  emit_setup_phase(run.app, "verifying");
  if (run.flag.is_set()) return cancelled_failure();
  return run_folder_inspection(run.app, run.folder, run.hosted, /*new_client_folder=*/false, run.flag);
}

Status create_client_folders(const fs::path& target, std::string_view locale, const SetupJournal& journal) {
  // The target's parent is the player's choice, outside the game folder; the target's own entry
  // must be no link.
  if (auto safe = check_destination_path(target, target); !safe) return safe;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail("Could not create the destination folder: " + os_error_text(ec));
  // This run now owns the folder: what a killed earlier run left of its own goes.
  remove_setup_leftovers(target);
  if (auto saved = save_setup_journal(target, journal); !saved) return saved;
  // Data and the locale folder are the ones that lie there under any letter case, each judged
  // and made inside the folder above it; a missing one takes the client's own spelling.
  const std::string locale_text(locale);
  const HeldFolders::MakeFailure cannot_make = [&locale_text](const fs::path&, const std::string& error) {
    return "Could not create the " + locale_text + " client folder: " + error;
  };
  HeldFolders held(target);
  auto made = held.folder(std::string(DATA_FOLDER) + "/" + locale_text, &cannot_make);
  if (!made) return fail(made.error());
  return {};
}

// The first inspection, of the chosen game folder ("existing" and "clone"); its locale.
Result<std::string> inspect_game_folder(SetupRun& run, const fs::path& game_folder, SetupMode mode) {
  auto first = run_folder_inspection(run.app, game_folder, run.hosted, /*new_client_folder=*/false, run.flag);
  if (!first) return fail(first.error());
  if (mode == SetupMode::existing && !first->extra_files.empty()) {
    return fail("Resolve every unexpected DLL and MPQ before continuing.");
  }
  if (!first->unavailable_files.empty()) {
    return fail("Missing locale or stock patches are not hosted: " + joined(first->unavailable_files));
  }
  if (auto ok = ensure_not_cancelled(run.flag); !ok) return fail(ok.error());
  return first->locale;
}

// "clone": the copy of the game folder into the target, under its journal.
Status fill_by_clone(SetupRun& run, const fs::path& game_folder, const std::string& locale) {
  const fs::path& target = run.folder;
  if (auto valid = validate_clone_paths(game_folder, target); !valid) return valid;
  auto journal = open_setup_journal(target, kCloneMode, game_folder);
  if (!journal) return fail(journal.error());
  // The clone checks its own room.
  if (auto ready = run_download_preparation(run.app, target, {}, run.flag, run.cache.get()); !ready) return ready;
  if (auto created = create_client_folders(target, locale, *journal); !created) return created;
  emit_setup_phase(run.app, "copying");
  const ProgressReporter reporter = create_progress_reporter(run.app, run.flag);
  if (auto ok = report_progress_unless_cancelled(reporter, "preparing", game_folder, 0, std::nullopt); !ok) return ok;
  App* handle = &run.app;
  const DownloadCancelFlag& flag = run.flag;
  RunVerificationCache* cache = run.cache.get();
  auto copied = run_blocking<Status>(
      run.app, [source = game_folder, target, list = ListDistributionResult(run.hosted), locale, handle, flag,
                cache]() -> Result<Status> { return clone_client(source, target, list, locale, *handle, flag, cache); });
  if (!copied) return fail(prefixed("The file operation could not finish: ", std::move(copied.error())));
  return *copied;
}

// "new": the target and its journal, with room for every file it still lacks.
Status fill_by_download(SetupRun& run, const std::string& locale) {
  const fs::path& target = run.folder;
  if (auto ok = ensure_not_cancelled(run.flag); !ok) return ok;
  auto journal = open_setup_journal(target, kNewMode, std::nullopt);
  if (!journal) return fail(journal.error());
  std::vector<HostedFile> preparation;
  if (is_folder(target)) {
    emit_setup_phase(run.app, "verifying");
    auto verified = run_client_verification(run.app, target, run.hosted, /*new_client_folder=*/true, run.flag,
                                            run.cache.get(), StockFiles::by_digest);
    if (!verified) return fail(verified.error());
    auto parsed = parsed_downloads(verified->repair_files);
    if (!parsed) return fail(parsed.error());
    preparation = std::move(*parsed);
  } else {
    auto expected = expected_client_files(run.hosted, locale);
    if (!expected) return fail(expected.error());
    for (const ExpectedFile& file : *expected) {
      auto hosted = HostedFile::parse(file.download(), file.path);
      if (!hosted) return fail(hosted.error());
      preparation.push_back(std::move(*hosted));
    }
  }
  if (auto ready = run_download_preparation(run.app, target, preparation, run.flag, run.cache.get()); !ready) return ready;
  return create_client_folders(target, locale, *journal);
}

// Every option ends alike: missing stock files, verification, missing updates, the final check,
// then the installed update and the new game folder are recorded.
Result<LauncherSettings> finish_setup(SetupRun& run, SetupMode mode, const std::string& version,
                                      const std::string& locale) {
  const fs::path& target = run.folder;
  // A new client's folder holds only what this launcher put there, and its records tell what
  // each file held then: a stock file that no longer matches its record (a run killed before the
  // record was saved, a byte changed since) is hashed again and fetched when it differs, so the
  // setup never answers success with bytes the list does not give. A player's own client is
  // judged by size, as it always was.
  const StockFiles stock = mode == SetupMode::fresh ? StockFiles::by_digest : StockFiles::by_size;
  if (auto ok = ensure_not_cancelled(run.flag); !ok) return fail(ok.error());
  auto second = stock == StockFiles::by_digest
                    ? run_client_verification(run.app, target, run.hosted, /*new_client_folder=*/true, run.flag,
                                              run.cache.get(), stock)
                    : run_folder_inspection(run.app, target, run.hosted, /*new_client_folder=*/false, run.flag);
  if (!second) return fail(second.error());
  if (!second->extra_files.empty()) return fail("Resolve every unexpected DLL and MPQ before continuing.");
  if (!second->unavailable_files.empty()) {
    return fail("Required stock patches are not hosted: " + joined(second->unavailable_files));
  }
  if (auto done = download_phase(run, stock_downloads(second->repair_files), "stock"); !done) return fail(done.error());

  emit_setup_phase(run.app, "verifying");
  auto verified =
      run_client_verification(run.app, target, run.hosted, /*new_client_folder=*/false, run.flag, run.cache.get(), stock);
  if (!verified) return fail(verified.error());
  for (const FileToDownload& file : verified->repair_files) {
    if (is_stock_game_file(file)) {
      return fail(std::string(run.label) + " could not verify the stock client files. Retry this operation.");
    }
  }
  if (!verified->extra_files.empty() || !verified->unavailable_files.empty()) {
    return fail("Setup needs cleanup or missing locale files before installing updates.");
  }
  std::vector<FileToDownload> updates;
  for (const FileToDownload& file : verified->repair_files) {
    if (!is_stock_game_file(file)) updates.push_back(file);
  }
  if (auto done = download_phase(run, updates, "updates"); !done) return fail(done.error());

  auto final_check = check_after_downloads(run);
  if (!final_check) return fail(final_check.error());
  if (!final_check->extra_files.empty() || !final_check->repair_files.empty() ||
      !final_check->unavailable_files.empty()) {
    return fail(std::string(run.label) + " could not verify the completed installation. Retry this operation.");
  }

  if (auto ok = ensure_not_cancelled(run.flag); !ok) return fail(ok.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(target, ec);
  if (ec) return fail(os_error_text(ec));
  // The installed update is recorded under the folder the settings will name, so the first
  // update check after a setup through a linked parent finds its record.
  if (auto recorded = record_installed_update(run.app, canonical, version, run.hosted, locale); !recorded) {
    return fail(recorded.error());
  }
  auto saved = store_game_directory(run.app, path_text(canonical));
  if (!saved) return fail(saved.error());
  // The setup is complete; a journal that cannot be removed is harmless, as the next setup of
  // this folder matches it again.
  if (mode != SetupMode::existing) remove_setup_journal(target);
  remove_setup_leftovers(target);
  return saved;
}

}  // namespace

Result<fs::path> resolve_setup_target(SetupMode mode, const fs::path& game_folder,
                                      const std::optional<fs::path>& clone_location) {
  if (!game_folder.is_absolute()) return fail("Choose an absolute folder path.");
  switch (mode) {
    case SetupMode::existing: return game_folder;
    case SetupMode::fresh: return game_folder / kCloneFolderName;
    case SetupMode::clone: break;
  }
  if (!clone_location) return fail("Choose a clone copy location.");
  const fs::path& location = *clone_location;
  const fs::path spelled = location.has_filename() ? location : location.parent_path();
  bool dot_dot = false;
  for (const fs::path& part : location) dot_dot = dot_dot || part == "..";
  if (!location.is_absolute() || !spelled.has_filename() || spelled.filename() == "." ||
      spelled.parent_path() == spelled || dot_dot) {
    return fail("Choose an absolute clone copy location with a folder name.");
  }
  return location;
}

Result<LauncherSettings> prepare_game_directory(App& app, const std::string& mode_text, const std::string& game_directory,
                                                const std::optional<std::string>& clone_destination,
                                                const std::optional<std::string>& operation_id) {
  const auto parsed = parse_setup_mode(mode_text);
  if (!parsed) return fail("Invalid setup option.");
  const SetupMode mode = *parsed;
  const std::string_view label = setup_label(mode);
  auto operation = begin_operation(app, label, operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;

  // The folders as the player chose them, each resolved once here where it is absolute; a
  // relative one is refused as it was typed.
  const auto resolved_if_absolute = [](const fs::path& path) { return path.is_absolute() ? resolved_folder(path) : path; };
  const fs::path game_folder = resolved_if_absolute(utf8_path(trim_unicode_space(game_directory)));
  std::optional<fs::path> clone_location;
  if (clone_destination) {
    const std::string trimmed(trim_unicode_space(*clone_destination));
    if (!trimmed.empty()) clone_location = resolved_if_absolute(utf8_path(trimmed));
  }
  auto target = resolve_setup_target(mode, game_folder, clone_location);
  if (!target) return fail(target.error());
  if (mode == SetupMode::fresh) {
    const std::string missing = "Choose an existing location for the new client: " + path_text(game_folder);
    if (auto present = require_folder(game_folder, missing); !present) return fail(present.error());
  }
  if (auto idle = ensure_game_not_running(*target); !idle) return fail(idle.error());

  HttpsClientOptions options;
  options.total_timeout = kSetupRequestTimeout;
  auto client = HttpsClient::create(app.service().extra_ca_file, options);
  if (!client) return fail(client.error());
  const ServiceSettings& service = app.service();
  auto version = run_cancellable<std::string>(app, flag, [client = *client, service](const AbandonToken& abandon) {
    return fetch_hosted_version(client, service, abandon);
  });
  if (!version) return fail(version.error());
  auto hosted = fetch_hosted_update(app, *client, flag, *version);
  if (!hosted) return fail(hosted.error());
  auto limit = speed_limit(app);
  if (!limit) return fail(limit.error());
  SetupRun run{app, flag, label, *target, std::move(*hosted), *limit, setup_cache(app)};

  std::string locale = "enUS";
  if (mode != SetupMode::fresh) {
    auto inspected = inspect_game_folder(run, game_folder, mode);
    if (!inspected) return fail(inspected.error());
    locale = std::move(*inspected);
  }
  Status filled;
  switch (mode) {
    case SetupMode::existing: break;
    case SetupMode::clone: filled = fill_by_clone(run, game_folder, locale); break;
    case SetupMode::fresh: filled = fill_by_download(run, locale); break;
  }
  if (!filled) return fail(filled.error());
  return finish_setup(run, mode, *version, locale);
}

Result<SetupInspection> repair_setup_stock(App& app, const std::string& game_directory,
                                           const std::optional<std::string>& operation_id) {
  auto operation = begin_operation(app, "Repair existing client files", operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto chosen = chosen_folder(game_directory, "Choose an absolute game folder path.");
  if (!chosen) return fail(chosen.error());
  const fs::path folder = std::move(*chosen);
  if (auto idle = ensure_game_not_running(folder); !idle) return fail(idle.error());
  auto hosted = fetch_setup_file_list(app, flag);
  if (!hosted) return fail(hosted.error());
  // Only a folder that inspects as a client is repaired: the inspection refuses anything else
  // before a byte is written.
  auto first = run_folder_inspection(app, folder, *hosted, /*new_client_folder=*/false, flag);
  if (!first) return fail(first.error());
  if (!first->unavailable_files.empty()) {
    return fail("Required stock files are not hosted: " + joined(first->unavailable_files));
  }
  auto limit = speed_limit(app);
  if (!limit) return fail(limit.error());
  SetupRun run{app, flag, "Repair existing client files", folder, std::move(*hosted), *limit, setup_cache(app)};
  if (auto done = download_phase(run, stock_downloads(first->repair_files), "stock"); !done) return fail(done.error());
  auto second = check_after_downloads(run);
  if (!second) return fail(second.error());
  for (const FileToDownload& file : second->repair_files) {
    if (file.source == kGameFilesSource) return fail("Stock file repair did not pass verification. Retry repair.");
  }
  if (flag.is_set()) return cancelled_failure();
  return second;
}

Result<std::uint64_t> new_client_download_size(App& app, const std::optional<std::string>& operation_id) {
  auto operation = begin_operation(app, "Check new client download size", operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto hosted = fetch_setup_file_list(app, flag);
  if (!hosted) return fail(hosted.error());
  auto total = run_blocking<Result<std::uint64_t>>(
      app, [list = std::move(*hosted), flag]() -> Result<Result<std::uint64_t>> {
        return hosted_client_size(list, flag);
      });
  if (!total) return fail(prefixed("The file operation could not finish: ", std::move(total.error())));
  if (!*total) return fail(total->error());
  if (flag.is_set()) return cancelled_failure();
  return **total;
}

}  // namespace velmoran
