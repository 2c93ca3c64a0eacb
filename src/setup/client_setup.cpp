#include "setup/client_setup.hpp"

#include <filesystem>
#include <system_error>

#include "app/cancellable.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_engine.hpp"
#include "downloads/download_list.hpp"
#include "downloads/update_catalog.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/expected_files.hpp"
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

Status create_client_folders(const fs::path& target, std::string_view locale, const SetupJournal& journal) {
  if (auto safe = check_destination_path(target, target); !safe) return safe;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail("Could not create the destination folder: " + os_error_text(ec.value()));
  if (auto saved = save_setup_journal(target, journal); !saved) return saved;
  const fs::path locale_folder = target / DATA_FOLDER / locale;
  if (auto safe = check_destination_path(target, locale_folder); !safe) return safe;
  fs::create_directories(locale_folder, ec);
  if (ec) return fail("Could not create the " + std::string(locale) + " client folder: " + os_error_text(ec.value()));
  return {};
}

Result<double> speed_limit(App& app) {
  auto settings = read_launcher_settings(app);
  if (!settings) return fail(settings.error());
  return settings->download_speed_limit_mbps;
}

}  // namespace

Result<fs::path> resolve_setup_target(std::string_view mode, const fs::path& game_folder,
                                      const std::optional<fs::path>& clone_location) {
  if (!game_folder.is_absolute()) return fail("Choose an absolute folder path.");
  if (mode == kNewMode) return game_folder / kCloneFolderName;
  if (mode == kCloneMode) {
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
  if (mode == "existing") return game_folder;
  return fail("Invalid setup option.");
}

Result<LauncherSettings> prepare_game_directory(App& app, const std::string& mode, const std::string& game_directory,
                                                const std::optional<std::string>& clone_destination,
                                                const std::optional<std::string>& operation_id) {
  std::string_view label;
  if (mode == kCloneMode) {
    label = "Clone client";
  } else if (mode == "existing") {
    label = "Set up existing client";
  } else if (mode == kNewMode) {
    label = "Download new client";
  } else {
    return fail("Invalid setup option.");
  }
  auto operation = begin_operation(app, label, operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  const bool clone = mode == kCloneMode;
  const bool fresh = mode == kNewMode;

  const fs::path game_folder(std::string(trim_unicode_space(game_directory)));
  std::optional<fs::path> clone_location;
  if (clone_destination) {
    const std::string trimmed(trim_unicode_space(*clone_destination));
    if (!trimmed.empty()) clone_location = fs::path(trimmed);
  }
  auto resolved_target = resolve_setup_target(mode, game_folder, clone_location);
  if (!resolved_target) return fail(resolved_target.error());
  const fs::path target = *resolved_target;
  if (fresh && !is_folder(game_folder)) {
    return fail("Choose an existing location for the new client: " + path_text(game_folder));
  }
  if (auto idle = ensure_game_not_running(target); !idle) return fail(idle.error());

  HttpsClientOptions options;
  options.total_timeout = kSetupRequestTimeout;
  auto client = HttpsClient::create(app.service(), options);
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

  std::string locale = "enUS";
  if (!fresh) {
    auto first = run_folder_inspection(app, game_folder, *hosted, /*new_client_folder=*/false, flag);
    if (!first) return fail(first.error());
    if (mode == "existing" && !first->extra_files.empty()) {
      return fail("Resolve every unexpected DLL and MPQ before continuing.");
    }
    if (!first->unavailable_files.empty()) {
      return fail("Missing locale or stock patches are not hosted: " + joined(first->unavailable_files));
    }
    locale = first->locale;
  }
  if (auto ok = ensure_not_cancelled(flag); !ok) return fail(ok.error());

  if (clone || fresh) {
    if (clone) {
      if (auto valid = validate_clone_paths(game_folder, target); !valid) return fail(valid.error());
    }
    auto journal = clone ? open_setup_journal(target, kCloneMode, game_folder)
                         : open_setup_journal(target, kNewMode, std::nullopt);
    if (!journal) return fail(journal.error());

    std::vector<FileToDownload> preparation;
    if (fresh) {
      if (is_folder(target)) {
        emit_setup_phase(app, "verifying");
        auto verified = run_client_verification(app, target, *hosted, /*new_client_folder=*/true, flag);
        if (!verified) return fail(verified.error());
        preparation = std::move(verified->repair_files);
      } else {
        auto expected = expected_client_files(*hosted, locale);
        if (!expected) return fail(expected.error());
        for (const ExpectedFile& file : *expected) preparation.push_back(file.download);
      }
    }
    if (auto ready = run_download_preparation(app, target, preparation, flag); !ready) return fail(ready.error());
    if (auto created = create_client_folders(target, locale, *journal); !created) return fail(created.error());
    if (clone) {
      emit_setup_phase(app, "copying");
      const ProgressReporter reporter = create_progress_reporter(app, flag);
      if (auto ok = report_progress_unless_cancelled(reporter, "preparing", game_folder, 0, std::nullopt); !ok) {
        return fail(ok.error());
      }
      App* handle = &app;
      auto copied = run_blocking<Status>(
          app, [source = game_folder, target, list = ListDistributionResult(*hosted), locale, handle,
                flag]() -> Result<Status> { return clone_client(source, target, list, locale, *handle, flag); });
      if (!copied) return fail(prefixed("The file operation could not finish: ", std::move(copied.error())));
      if (!*copied) return fail(copied->error());
    }
  }

  if (auto ok = ensure_not_cancelled(flag); !ok) return fail(ok.error());
  auto second = run_folder_inspection(app, target, *hosted, fresh, flag);
  if (!second) return fail(second.error());
  if (!second->extra_files.empty()) return fail("Resolve every unexpected DLL and MPQ before continuing.");
  if (!second->unavailable_files.empty()) {
    return fail("Required stock patches are not hosted: " + joined(second->unavailable_files));
  }

  const std::vector<FileToDownload> stock = stock_downloads(second->repair_files);
  if (auto ready = run_download_preparation(app, target, stock, flag); !ready) return fail(ready.error());
  if (!stock.empty()) {
    emit_setup_phase(app, "stock");
    if (auto done = run_download_list(app, target, stock, *limit, flag); !done) return fail(done.error());
  }

  emit_setup_phase(app, "verifying");
  auto verified = run_client_verification(app, target, *hosted, /*new_client_folder=*/false, flag);
  if (!verified) return fail(verified.error());
  for (const FileToDownload& file : verified->repair_files) {
    if (is_stock_game_file(file)) {
      return fail(std::string(label) + " could not verify the stock client files. Retry this operation.");
    }
  }
  if (!verified->extra_files.empty() || !verified->unavailable_files.empty()) {
    return fail("Setup needs cleanup or missing locale files before installing updates.");
  }
  std::vector<FileToDownload> updates;
  for (const FileToDownload& file : verified->repair_files) {
    if (!is_stock_game_file(file)) updates.push_back(file);
  }
  if (auto ready = run_download_preparation(app, target, updates, flag); !ready) return fail(ready.error());
  if (!updates.empty()) {
    emit_setup_phase(app, "updates");
    if (auto done = run_download_list(app, target, updates, *limit, flag); !done) return fail(done.error());
  }

  emit_setup_phase(app, "verifying");
  if (flag.is_set()) return cancelled_failure();
  auto final_check = run_folder_inspection(app, target, *hosted, /*new_client_folder=*/false, flag);
  if (!final_check) return fail(final_check.error());
  if (!final_check->extra_files.empty() || !final_check->repair_files.empty() ||
      !final_check->unavailable_files.empty()) {
    return fail(std::string(label) + " could not verify the completed installation. Retry this operation.");
  }

  if (auto ok = ensure_not_cancelled(flag); !ok) return fail(ok.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(target, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // The installed update is recorded under the folder the settings will name, so the first
  // update check after a setup through a linked parent finds its record.
  if (auto recorded = record_installed_update(app, canonical, *version, *hosted, locale); !recorded) {
    return fail(recorded.error());
  }
  auto saved = store_game_directory(app, path_text(canonical));
  if (!saved) return fail(saved.error());
  // The setup is complete; a journal that cannot be removed is harmless, as the next setup of
  // this folder matches it again.
  if (clone || fresh) static_cast<void>(platform::remove_file(target / kSetupJournalName));
  return saved;
}

Result<SetupInspection> repair_setup_stock(App& app, const std::string& game_directory,
                                           const std::optional<std::string>& operation_id) {
  auto operation = begin_operation(app, "Repair existing client files", operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  const fs::path folder(std::string(trim_unicode_space(game_directory)));
  if (!folder.is_absolute()) return fail("Choose an absolute game folder path.");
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
  const std::vector<FileToDownload> repair = stock_downloads(first->repair_files);
  auto limit = speed_limit(app);
  if (!limit) return fail(limit.error());
  if (auto ready = run_download_preparation(app, folder, repair, flag); !ready) return fail(ready.error());
  if (!repair.empty()) {
    emit_setup_phase(app, "stock");
    if (auto done = run_download_list(app, folder, repair, *limit, flag); !done) return fail(done.error());
  }
  emit_setup_phase(app, "verifying");
  if (flag.is_set()) return cancelled_failure();
  auto second = run_folder_inspection(app, folder, *hosted, /*new_client_folder=*/false, flag);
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
