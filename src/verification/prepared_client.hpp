#pragma once
// The check of a client folder that setup has just filled or is about to take over: the folder
// inspection, then the SHA-256 of the service's own files among the expected files. Stock files
// are judged by the inspection alone.
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "app/progress_reporter.hpp"
#include "records/records.hpp"
#include "verification/verification_engine.hpp"

namespace velmoran {

// The setup's step: reports "inspecting", then runs verify_prepared_client on the blocking pool.
// "Client verification could not finish: {}" when that task fails abnormally. `cache`: the
// setup's; none: the data folder's file, or no cache at all when that folder cannot be had.
Result<SetupInspection> run_client_verification(App& app, const std::filesystem::path& game_folder,
                                                const ListDistributionResult& list, bool new_client_folder,
                                                const DownloadCancelFlag& flag,
                                                RunVerificationCache* cache = nullptr);

// The blocking body. The inspection's `repairFiles` followed by every service file that failed.
// Without a cache every file is hashed and nothing is remembered.
Result<SetupInspection> verify_prepared_client(const std::filesystem::path& game_folder,
                                               const ListDistributionResult& list, bool new_client_folder,
                                               const DownloadCancelFlag& flag,
                                               const std::optional<std::string>& operation_id,
                                               const VerificationProgressCallback& progress,
                                               const ProgressReporter& reporter,
                                               RunVerificationCache* cache, const VerificationHooks& hooks = {});

}  // namespace velmoran
