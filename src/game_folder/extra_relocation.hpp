#pragma once
// Resolves the extra files of a client folder one at a time: saved into `_savedData` under the
// same relative path (the action "move") or deleted (the action "delete"), each change refused
// while a game client runs and kept inside the game folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "app/shared_state.hpp"
#include "app/progress_reporter.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kSavedDataFolder = "_savedData";
inline constexpr std::string_view kSavedDataReadmeName = "README.txt";
inline constexpr std::string_view kSavedDataReadme =
    "The launcher found files that do not belong in this game folder.\r\n"
    "\r\n"
    "It moved the files here. Nothing was deleted.\r\n"
    "The folders are kept the same as before.\r\n"
    "You can move a file back if you need it.\r\n";

struct ExtraFileRelocation {
  ExtrasResolution resolution;
  // One line per file handled and a summary line, for the saved-data log; before them what the
  // undo of an interrupted move had to tell (undo_interrupted_move).
  std::vector<std::string> log_lines;
};

// Fails as a whole, before anything is changed, only when the extra files cannot be listed or
// the action is neither "move" nor "delete"; every per-file problem is part of the result.
Result<ExtraFileRelocation> relocate_extra_files(const std::filesystem::path& game_folder,
                                                 const ListDistributionResult& file_list, std::string_view action,
                                                 const DownloadCancelFlag& cancel, const ProgressReporter* reporter);

}  // namespace velmoran
