#pragma once
// The steps the setup and the stock repair run inside their operation: a folder inspection on
// the blocking pool with "inspecting" progress.
#include <filesystem>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/hosted_file.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

// Total request time-out of the setup dialog's hosted fetches.
inline constexpr std::chrono::seconds kSetupRequestTimeout{30};

Result<SetupInspection> run_folder_inspection(App& app, const std::filesystem::path& folder,
                                              const ListDistributionResult& list, bool new_client_folder,
                                              const DownloadCancelFlag& flag);

// The free-space and write checks of a folder for a download list, on the blocking pool with
// "preparing" progress; entries already present and verified (in `cache`, the setup's; none: the
// data folder's file) count nothing.
Status run_download_preparation(App& app, const std::filesystem::path& game_folder,
                                const std::vector<HostedFile>& files, const DownloadCancelFlag& flag,
                                RunVerificationCache* cache = nullptr);

// The verified hosted file list through a client with the setup's time-out, abandoned when the
// flag is set.
Result<ListDistributionResult> fetch_setup_file_list(App& app, const DownloadCancelFlag& flag);

}  // namespace velmoran
