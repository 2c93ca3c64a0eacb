#pragma once
// The checks that run on the blocking pool before anything is fetched for a list of files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/progress_reporter.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

// The first step of every download run: no game client runs from the folder; every entry has a
// valid hash and source and a safe destination (and part file) of its own; the entries not yet
// verified in place fit on the drive of a writable folder. Reports "preparing" through the
// reporter and stops with "Operation cancelled" when its flag is set.
Status prepare_download_list(const std::filesystem::path& game_folder, const std::vector<FileToDownload>& files,
                             const std::filesystem::path& cache_path, const ProgressReporter& reporter);

// The refusal of a list in which a file's destination or part file is another file's too
// ({} = the normalised path of the later file).
std::string duplicate_download_message(const std::string& relative);

// No entry's part file has the path of a hosted file (ASCII case ignored): that file may be
// installed, and the download would take it for its own part file. Every run of the engine over
// files of the signed list (updates, repairs and setup) passes this first.
Status check_no_part_file_is_hosted(const std::vector<FileToDownload>& files, const ListDistributionResult& hosted);

// The lighter check of setup and the stock repair: the entries not verified in place, less what
// their part files hold, fit on the drive, and the folder is writable (also for 0 bytes).
Status check_download_space(const std::filesystem::path& game_folder, const std::vector<FileToDownload>& files,
                            const std::filesystem::path& cache_path, const ProgressReporter& reporter);

// The bytes of a complete new enUS client of the hosted list.
Result<std::uint64_t> hosted_client_size(const ListDistributionResult& hosted_list, const DownloadCancelFlag& flag);

}  // namespace velmoran
