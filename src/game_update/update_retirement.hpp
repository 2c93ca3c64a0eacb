#pragma once
// Update files that the new hosted update no longer carries are never deleted: once the new
// files are in place they are moved, keeping their relative paths, into one new folder
// "_savedData/Retired patches {16 hex digits}" of the game folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "app/app.hpp"
#include "app/shared_state.hpp"
#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"

namespace velmoran {

struct UpdateRetirement {
  // The new retirement folder; none when nothing was moved (and no folder was made).
  std::optional<std::filesystem::path> folder;
  // One sentence per listed path that lies where the launcher never moves a file from; such
  // files stay in place and the rest are still moved.
  std::vector<std::string> refusals;
};

// Blocking. Every path passes the destination guard before anything is done with it, and again
// right before its move; a directory or link stops the run before anything is moved. A failure
// during the moves leaves the files moved so far in the new folder. `note` takes what the undo
// of an interrupted move tells (undo_interrupted_move).
Result<UpdateRetirement> retire_update_files(const std::filesystem::path& game_folder,
                                             const std::vector<std::string>& retired_paths,
                                             const DownloadCancelFlag& flag, const ActivityNote& note = {});
// The same inside the folders `held` holds for the game folder (those it has judged already are
// not opened again); before each move both folders must still lie under their names.
Result<UpdateRetirement> retire_update_files(HeldFolders& held, const std::filesystem::path& game_folder,
                                             const std::vector<std::string>& retired_paths,
                                             const DownloadCancelFlag& flag, const ActivityNote& note = {});

// One move from a held folder of `held` into another, without replacing anything at the
// destination; noted first where the drive takes it in two steps (interrupted_moves.hpp).
Status move_retired_file(HeldFolders& held, const HeldFolders::Place& source, const HeldFolders::Place& destination);

// For the update download: runs retire_update_files on the blocking pool, writes the refused
// paths and "Retired update files moved to {}" to the activity log, and gives the folder as text
// (none when nothing was moved).
Result<std::optional<std::string>> retire_update_files_logged(App& app, const std::filesystem::path& game_folder,
                                                              const std::vector<std::string>& retired_paths,
                                                              const DownloadCancelFlag& flag);

}  // namespace velmoran
