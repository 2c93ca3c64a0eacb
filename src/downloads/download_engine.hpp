#pragma once
// The download engine: the one way hosted files are fetched into a game folder (game updates,
// repair downloads, client setup and the stock repair all use it).
//
// Files are handled one at a time in list order. Each is fetched over HTTPS into
// "{destination}.part" beside its destination, resumed from whatever an earlier attempt or run
// left there, checked by size and SHA-256, moved over its destination and recorded in the
// verification cache. A file the cache already knows as present and verified is skipped without
// a request. A file gets three attempts (waits of 1 and 2 retry units between them); the first
// file that still fails ends the run with one message, and the files after it are untouched.
// The part file is the only state a failed or cancelled run leaves, and the next run resumes it.
//
// Events: `transfer-phase` ("connecting", "downloading", "saving", "verifying", "publishing",
// "retrying", and "finishing" once at the end), `download-progress`, `verification-progress`
// while a file is hashed, and `operation-progress` "preparing" while the list is checked.
#include <filesystem>
#include <optional>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "downloads/download_timings.hpp"
#include "game_folder/hosted_file.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

// Runs inside the caller's operation (begin_operation). `speed_limit_mbps`: MB/s of 1,048,576
// bytes, applied when finite and above 0 (capped at 10,000) to the average over the whole run.
// Success: every listed file is present with its listed size and hash and recorded as verified.
// The message of a failure is meant to be the caller's own failure, unchanged.
// A raw entry is checked in its turn (prepare_download_list); a HostedFile is taken as it is.
// `cache`: the verification cache of a longer run that this download is a step of; none: the run
// holds its own. Records are saved on the cache's interval and when the run ends, however it ends.
Status run_download_list(App& app, const std::filesystem::path& game_folder, std::vector<FileToDownload> files,
                         std::optional<double> speed_limit_mbps, const DownloadCancelFlag& flag,
                         RunVerificationCache* cache = nullptr);
Status run_download_list(App& app, const std::filesystem::path& game_folder, std::vector<HostedFile> files,
                         std::optional<double> speed_limit_mbps, const DownloadCancelFlag& flag,
                         RunVerificationCache* cache = nullptr);

}  // namespace velmoran
