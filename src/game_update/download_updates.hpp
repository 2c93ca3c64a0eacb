#pragma once
// The page command that downloads game files into the configured game folder: an update found
// by the update check (with its `updateVersion`, held against the stored plan, then retired
// files moved aside and the installed update recorded), or the files a repair check listed
// (without `updateVersion`: only downloaded, each held against the current signed file list).
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/hosted_file.hpp"
#include "records/records.hpp"

namespace velmoran {

Result<DownloadUpdatesResult> download_updates(App& app, const DownloadUpdatesArgs& args,
                                               const std::optional<std::string>& operation_id);

// Every entry must be a file of the signed hosted list: the same path (ASCII case ignored), in
// the same section, with the same size and hash (letter case ignored); and the signed list
// passes expected_client_files (for enUS). Gives the entries with their paths as the signed list
// spells them, checked for the download.
Result<std::vector<HostedFile>> check_files_are_hosted(const std::vector<FileToDownload>& files,
                                                      const ListDistributionResult& hosted);

}  // namespace velmoran
