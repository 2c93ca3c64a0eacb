#pragma once
// The last steps of one file's download: prove that the part file holds the listed content,
// that it has not changed since, and move it over its destination, retrying for a moment while
// another program still holds the destination. A destination is only ever replaced by a
// complete, verified copy.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"
#include "verification/downloaded_files.hpp"

namespace velmoran {

// The part file's SHA-256 and fingerprint, read through `folder` and hashed on the blocking pool
// with `verification-progress` as file 1 of 1.
Result<DownloadedFileCheck> verify_downloaded_file(App& app, const HeldFolder& folder, const std::filesystem::path& part,
                                                   const std::string& relative, const DownloadCancelFlag& flag);

// The expected hash, trimmed, equals the actual one ignoring ASCII case.
bool download_hash_matches(std::string_view actual, std::string_view expected);

// Moves the verified part file over its destination, both in `folder` (held open and judged for
// the run) and named by the last names of their paths, in up to four attempts with waits of 1, 2
// and 3 times the publish wait between them. Before every move: no game client runs, both entries
// pass the guard inside the folder, the part file there is still the verified one, and the folder
// is still the one under its name. A move the system refuses for good is not tried again: its
// failure is of kind end_run. The answer is what the moved file was right after the move, asked
// through a handle held on it across the move, before its folder entry is forced to disk (none
// when the system did not answer). Without `sync_now` the new folder entry is left to a later
// flush of the group the file belongs to.
//
// With RunningGameCheck::done_for_group the first attempt takes the group's one check, made right
// before the group's moves (GroupPublishSteps::before_moves), for its own: the process table is
// read once per group, not once per file. An attempt after a wait checks again.
enum class RunningGameCheck { each_attempt, done_for_group };
Result<std::optional<FileFingerprint>> publish_download(App& app, const std::filesystem::path& game_folder,
                                                        const HeldFolder& folder,
                                                        const std::filesystem::path& part,
                                                        const std::filesystem::path& destination,
                                                        const std::string& relative, const FileFingerprint& verified,
                                                        const DownloadCancelFlag& flag, bool sync_now = true,
                                                        RunningGameCheck game_check = RunningGameCheck::each_attempt);

struct FinishedDownload {
  bool hash_mismatch = false;  // nothing was moved; the caller deletes the part file
  DownloadedFileCheck verified;
  // The published file right after its move, as publish_download answers.
  std::optional<FileFingerprint> installed;
};

// Verifies, compares and publishes inside `folder`, emitting "verifying" and "publishing".
Result<FinishedDownload> finish_download(App& app, const std::filesystem::path& game_folder,
                                         const HeldFolder& folder, const std::filesystem::path& part,
                                         const std::filesystem::path& destination, const std::string& relative,
                                         const std::string& expected_hash, const DownloadCancelFlag& flag);

// The first half of finish_download: verifies and compares, emitting "verifying"; nothing moves.
Result<FinishedDownload> verify_download(App& app, const HeldFolder& folder, const std::filesystem::path& part,
                                         const std::string& relative, const std::string& expected_hash,
                                         const DownloadCancelFlag& flag);
// The second half, for a file verify_download passed: emits "publishing", looks at the part file
// once more and publishes it as publish_download does.
Result<std::optional<FileFingerprint>> publish_verified(App& app, const std::filesystem::path& game_folder,
                                                        const HeldFolder& folder, const std::filesystem::path& part,
                                                        const std::filesystem::path& destination,
                                                        const std::string& relative, const FileFingerprint& verified,
                                                        const DownloadCancelFlag& flag, bool sync_now,
                                                        RunningGameCheck game_check = RunningGameCheck::each_attempt);

// Small verified downloads are published together, in the order a crash can never undo: the
// bytes of all of them reach the disk in one flush, then each is moved over its destination in
// list order, then one flush brings the moves to the disk, and only then is each recorded. A
// record thus never names a file whose bytes or whose move the disk may not have. Right before the
// first move, what must hold for every move of the group is checked once (no game client runs):
// when it fails, nothing of the group is moved.
struct GroupPublishSteps {
  std::function<Status()> flush;              // what the members' files hold, and the moves so far
  std::function<Status()> before_moves;       // whether the group's moves may begin
  std::function<Status(std::size_t)> move;    // member i over its destination, its entry not flushed
  std::function<Status(std::size_t)> record;  // member i in the verification cache
};
struct GroupPublishOutcome {
  std::size_t recorded = 0;
  // The member whose move failed; it and those after it were not moved. None: nothing is left to
  // try (every member recorded, or a flush or a record failed, which ends the run).
  std::optional<std::size_t> unmoved;
  std::optional<Failure> failure;
};
// The steps for members [0, count). When a move fails, the members moved before it are still
// flushed and recorded; when before_moves fails, none is moved and none is left to try.
GroupPublishOutcome publish_group_in_order(std::size_t count, const GroupPublishSteps& steps);

}  // namespace velmoran
