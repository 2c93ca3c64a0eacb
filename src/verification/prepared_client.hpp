#pragma once
// The check of a client folder that setup has just filled or is about to take over: the folder
// inspection, then the SHA-256 of the service's own files among the expected files. Stock files
// are judged by the inspection alone, unless the launcher filled the folder itself.
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "app/progress_reporter.hpp"
#include "records/records.hpp"
#include "verification/verification_engine.hpp"

namespace velmoran {

// How the check judges the stock client files (the base client's executables, DLLs and archives).
enum class StockFiles {
  // By presence and size alone, in the inspection: a player's own client, whose files this
  // launcher never recorded.
  by_size,
  // By SHA-256 too, as the service's own files are: a folder this launcher filled itself (a new
  // client, known by its setup journal), whose records tell what each file held when it was put
  // there. A file whose record still matches it is not read; one without a record, or changed
  // since, is hashed again.
  by_digest,
};

// The setup's step: reports "inspecting", then runs verify_prepared_client on the blocking pool.
// "Client verification could not finish: {}" when that task fails abnormally. `cache`: the
// setup's; none: the data folder's file, or no cache at all when that folder cannot be had.
Result<SetupInspection> run_client_verification(App& app, const std::filesystem::path& game_folder,
                                                const ListDistributionResult& list, bool new_client_folder,
                                                const DownloadCancelFlag& flag,
                                                RunVerificationCache* cache = nullptr,
                                                StockFiles stock = StockFiles::by_size);

// The blocking body. The inspection's `repairFiles` followed by every hashed file that failed:
// the service's files, and with `by_digest` the stock files too. Without a cache every such file
// is hashed and nothing is remembered.
Result<SetupInspection> verify_prepared_client(const std::filesystem::path& game_folder,
                                               const ListDistributionResult& list, bool new_client_folder,
                                               StockFiles stock, const DownloadCancelFlag& flag,
                                               const std::optional<std::string>& operation_id,
                                               const VerificationProgressCallback& progress,
                                               const ProgressReporter& reporter,
                                               RunVerificationCache* cache, const VerificationHooks& hooks = {});

}  // namespace velmoran
