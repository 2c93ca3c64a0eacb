#pragma once
// The checks that run on the blocking pool before anything is fetched for a list of files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "app/progress_reporter.hpp"
#include "base/result.hpp"
#include "game_folder/hosted_file.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

// The first step of every download run: no game client runs from the folder; every entry has a
// valid hash and source and a safe destination (and part file) of its own, and none is the
// launcher's working name for another (check_no_working_names); the entries not yet
// verified in place fit on the drive of a writable folder. Reports "preparing" through the
// reporter and stops with "Operation cancelled" when its flag is set. Gives the entries, in list
// order, as the checked values the later steps take. `cache` is the run's. `note` takes what the
// undo of an interrupted move tells (undo_interrupted_move).
Result<std::vector<HostedFile>> prepare_download_list(const std::filesystem::path& game_folder,
                                                     const std::vector<FileToDownload>& files,
                                                     RunVerificationCache& cache,
                                                     const ProgressReporter& reporter, const ActivityNote& note = {});
// The same for entries checked before: each is taken as it is.
Result<std::vector<HostedFile>> prepare_download_list(const std::filesystem::path& game_folder,
                                                     const std::vector<HostedFile>& files,
                                                     RunVerificationCache& cache,
                                                     const ProgressReporter& reporter, const ActivityNote& note = {});

// The refusal of a list that names one file twice ({} = the normalised path of the later one).
std::string duplicate_download_message(const std::string& relative);

// The lighter check of setup and the stock repair: the entries not verified in place, less what
// their part files hold, fit on the drive, and the folder is writable (also for 0 bytes).
Status check_download_space(const std::filesystem::path& game_folder, const std::vector<HostedFile>& files,
                            RunVerificationCache& cache, const ProgressReporter& reporter);

// The bytes of a complete new enUS client of the hosted list.
Result<std::uint64_t> hosted_client_size(const ListDistributionResult& hosted_list, const DownloadCancelFlag& flag);

}  // namespace velmoran
