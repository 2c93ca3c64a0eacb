/*
 * Steps a setup is put together from: inspecting a folder, checking the space for a download, and
 * fetching the hosted list. The two disk steps stop early on a set cancel flag, report their
 * phase, then run through run_blocking; the fetch runs through run_cancellable instead.
 */
#include "setup/setup_steps.hpp"

#include "app/cancellable.hpp"
#include "downloads/download_list.hpp"
#include "verification/verification_cache.hpp"
#include "app/progress_reporter.hpp"
#include "game_folder/folder_review.hpp"
#include "verification/hosted_documents.hpp"
#include "net/https_client.hpp"

namespace velmoran {

namespace fs = std::filesystem;

Result<SetupInspection> run_folder_inspection(App& app, const fs::path& folder, const ListDistributionResult& list,
                                              bool new_client_folder, const DownloadCancelFlag& flag) {
  ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "inspecting", folder, 0, std::nullopt);
  // Folder and list are copied into the lambda, so the work does not depend on the caller's
  // references.
  auto finished = run_blocking<Result<SetupInspection>>(
      app, [folder = fs::path(folder), hosted = ListDistributionResult(list), new_client_folder,
            reporter]() -> Result<Result<SetupInspection>> {
        return inspect_client_folder(folder, hosted, new_client_folder, &reporter);
      });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  // Only the outer layer is unwrapped here; an inspection failure passes through with its own
  // message.
  return std::move(*finished);
}

Status run_download_preparation(App& app, const fs::path& game_folder, const std::vector<HostedFile>& files,
                                const DownloadCancelFlag& flag, RunVerificationCache* cache) {
  ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "preparing", game_folder, 0, std::nullopt);
  // Declared outside the branch so that a cache opened here lives until the function returns; the
  // lambda below holds only a raw pointer to it. A caller that passes its own cache keeps
  // ownership and must keep it alive for the whole call.
  std::unique_ptr<RunVerificationCache> own;
  if (cache == nullptr) {
    auto opened = open_run_verification_cache(app);
    if (!opened) return fail(opened.error());
    own = std::move(*opened);
    cache = own.get();
  }
  auto finished = run_blocking<Status>(
      app, [folder = fs::path(game_folder), list = std::vector<HostedFile>(files), cache,
            reporter]() -> Result<Status> { return check_download_space(folder, list, *cache, reporter); });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  return *finished;
}

Result<ListDistributionResult> fetch_setup_file_list(App& app, const DownloadCancelFlag& flag) {
  HttpsClientOptions options;
  options.total_timeout = kSetupRequestTimeout;
  auto client = HttpsClient::create(app.service().extra_ca_file, options);
  if (!client) return fail(client.error());
  const ServiceSettings& service = app.service();
  // Client and settings are captured by value, so the fetch uses nothing from this stack frame;
  // the abandon token is handed on to it.
  return run_cancellable<ListDistributionResult>(
      app, flag, [client = *client, service](const AbandonToken& abandon) {
        return fetch_hosted_file_list(client, service, abandon);
      });
}

}  // namespace velmoran
