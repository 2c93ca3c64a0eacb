#pragma once
// The names the launcher gives its own short-lived files inside a game folder: a download's part
// file beside its destination, a clone's part file beside its target, directly in the folder the
// setup journal, the journal's temporary file, the write probe and the record of a move in two
// steps (interrupted_moves.hpp), and beside the game's
// Config.wtf the temporary files through which the launcher replaces it. The launcher removes
// and replaces files of these names as its own, so no listed game file may bear one.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmoran {

// "{}.part" beside the destination.
inline constexpr std::string_view kDownloadPartSuffix = ".part";
// ".{}.velmoran-clone.part" beside the target, {} = the target's file name.
inline constexpr std::string_view kClonePartPrefix = ".";
inline constexpr std::string_view kClonePartSuffix = ".velmoran-clone.part";
inline constexpr std::string_view kSetupJournalName = ".velmoran-setup-incomplete";
// "{prefix}{16 lower-case hexadecimal digits}.tmp".
inline constexpr std::string_view kSetupRecordTemporaryPrefix = ".velmoran-setup-record-";
inline constexpr std::string_view kWriteProbePrefix = ".velmoran-write-check-";
inline constexpr std::string_view kMoveRecordName = ".velmoran-move-in-progress";
inline constexpr std::string_view kWorkingTemporarySuffix = ".tmp";

// Refuses a list of relative paths ("/" separators, as normalise_manifest_path gives them) in
// which one path is, ASCII case ignored, the launcher's working name for another path of the
// list, for the folder or for its Config.wtf: its one sentence names both paths (or the path and
// what the launcher uses it for) and asks the service to rename one.
Status check_no_working_names(const std::vector<std::string>& relative_paths);

}  // namespace velmoran
