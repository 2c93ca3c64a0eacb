#include "game_update/download_updates.hpp"

#include <tuple>
#include <unordered_map>

#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_engine.hpp"
#include "downloads/download_list.hpp"
#include "game_update/pending_update.hpp"
#include "game_update/update_catalog.hpp"
#include "game_update/update_retirement.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_requirements.hpp"
#include "verification/verification_cache.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/running_game.hpp"
#include "verification/hosted_documents.hpp"
#include "net/https_client.hpp"

namespace velmoran {

namespace {

// The identity of one hosted file as a download may name it.
std::string hosted_identity(std::string_view relative_path, std::string_view section, std::uint64_t size,
                            std::string_view hash) {
  return relative_path_key_text(relative_path) + '\n' + std::string(section) + '\n' + std::to_string(size) + '\n' +
         ascii_lower(trim_unicode_space(hash));
}

// A download without `updateVersion` takes its list from the page, which is no trust anchor for
// hashes: the list is held against the current signed file list before any byte is written.
Result<std::vector<HostedFile>> check_against_current_hosted_list(App& app, const std::vector<FileToDownload>& files,
                                                                  const DownloadCancelFlag& flag) {
  HttpsClientOptions options;
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateCheckRequestTimeout);
  auto client = HttpsClient::create(app.service().extra_ca_file, options);
  if (!client) return fail(client.error());
  const ServiceSettings service = app.service();
  auto hosted = run_cancellable<ListDistributionResult>(
      app, flag, [client = *client, service](const AbandonToken& abandon) {
        return fetch_hosted_file_list(client, service, abandon);
      });
  if (!hosted) return fail(hosted.error());
  return check_files_are_hosted(files, *hosted);
}

// The stored plan's entries with the paths its expected files parsed (the plan lists their
// normalised paths); none when an entry is not one of them or is refused, and the raw list then
// reports the refusal in its turn.
std::optional<std::vector<HostedFile>> planned_files(const std::vector<FileToDownload>& files,
                                                     const std::vector<ExpectedFile>& expected) {
  std::unordered_map<std::string_view, const HostedPath*> paths;
  for (const ExpectedFile& file : expected) paths.emplace(file.path.relative(), &file.path);
  std::vector<HostedFile> planned;
  planned.reserve(files.size());
  for (const FileToDownload& file : files) {
    const auto found = paths.find(file.path);
    if (found == paths.end()) return std::nullopt;
    auto parsed = HostedFile::parse(file, *found->second);
    if (!parsed) return std::nullopt;
    planned.push_back(std::move(*parsed));
  }
  return planned;
}

}  // namespace

Result<std::vector<HostedFile>> check_files_are_hosted(const std::vector<FileToDownload>& files,
                                                      const ListDistributionResult& hosted) {
  auto paths = parse_hosted_paths(hosted);
  if (!paths) return fail(paths.error());
  // The list's own rules (its working names above all) hold for a download from the page as
  // for every other path; the game folder is an enUS client.
  if (auto expected = expected_client_files(hosted, *paths, "enUS"); !expected) return fail(expected.error());
  // Each hosted identity with the path as the signed list spells it. Every section's entry
  // counts, whatever its locale.
  std::unordered_map<std::string, const HostedPath*> offered;
  for (const auto& [section, entries, parsed] :
       {std::tuple{kGameFilesSource, &hosted.game_files, &paths->game_files},
        std::tuple{kUpdatesSource, &hosted.updates, &paths->updates}}) {
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const FileEntry& entry = (*entries)[i];
      const HostedPath& path = (*parsed)[i];
      offered.emplace(hosted_identity(path.relative(), section, entry.size, entry.hash), &path);
    }
  }
  std::vector<HostedFile> checked;
  checked.reserve(files.size());
  for (const FileToDownload& file : files) {
    auto path = HostedPath::parse(file.path);
    const auto found = path ? offered.find(hosted_identity(path->relative(), file.source, file.size, file.hash))
                            : offered.end();
    if (found == offered.end()) {
      return fail("The download list names a file that the update server does not offer as listed (" + file.path +
                  "), so click Check Updates and try again.");
    }
    // The server names its files with the list's letter case; the page's may differ.
    FileToDownload listed = file;
    listed.path = found->second->relative();
    auto parsed = HostedFile::parse(listed, *found->second);
    if (!parsed) return fail(parsed.error());
    checked.push_back(std::move(*parsed));
  }
  return checked;
}

Result<DownloadUpdatesResult> download_updates(App& app, const DownloadUpdatesArgs& args,
                                               const std::optional<std::string>& operation_id) {
  auto guard = begin_operation(app, "File download", operation_id);
  if (!guard) return fail(guard.error());
  auto game_folder = require_enus_game_directory(app, stock_sizes_on_record(app));
  if (!game_folder) return fail(game_folder.error());
  const DownloadCancelFlag& flag = app.cancel_flag;

  std::optional<PendingUpdate> pending;
  // The stored plan's expected files, parsed once for the check before the download and the
  // record after it.
  std::vector<ExpectedFile> pending_files;
  Status downloaded;
  if (args.update_version) {
    auto stored = copy_pending_update(app.pending_game_update);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail("Click Check Updates before downloading an update.");
    if (auto matches = check_pending_update_matches(**stored, *game_folder, *args.update_version,
                                                    args.files_to_download);
        !matches) {
      return fail(matches.error());
    }
    auto expected = expected_client_files((*stored)->hosted_list, (*stored)->locale);
    if (!expected) return fail(expected.error());
    pending_files = std::move(*expected);
    pending = std::move(*stored);
    // The plan's files exactly as stored.
    if (auto planned = planned_files(args.files_to_download, pending_files)) {
      downloaded = run_download_list(app, *game_folder, std::move(*planned), args.speed_limit_mbps, flag);
    } else {
      downloaded = run_download_list(app, *game_folder, args.files_to_download, args.speed_limit_mbps, flag);
    }
  } else {
    // The page's files as the signed list spells them.
    auto hosted = check_against_current_hosted_list(app, args.files_to_download, flag);
    if (!hosted) return fail(hosted.error());
    downloaded = run_download_list(app, *game_folder, std::move(*hosted), args.speed_limit_mbps, flag);
  }
  if (!downloaded) return fail(downloaded.error());
  if (flag.is_set()) return cancelled_failure();
  if (!pending) return DownloadUpdatesResult{};

  if (auto idle = ensure_game_not_running(*game_folder); !idle) return fail(idle.error());
  auto retired = retire_update_files_logged(app, *game_folder, pending->retired_files, flag);
  if (!retired) return fail(retired.error());
  if (flag.is_set()) return cancelled_failure();
  if (auto recorded = record_installed_update(app, *game_folder, pending->version, pending_files); !recorded) {
    return fail(recorded.error());
  }
  if (auto cleared = clear_pending_update(app.pending_game_update); !cleared) return fail(cleared.error());
  return DownloadUpdatesResult{std::move(*retired)};
}

}  // namespace velmoran
