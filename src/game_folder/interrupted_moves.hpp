#pragma once
// A move that must never replace a file takes two steps on a drive whose file system has no
// no-replace rename (FUSE drivers): a second name for the file, then its first name removed
// (NTFS through ntfs-3g), or an empty file of the launcher's own under the new name, then the
// file moved over it (FAT, exFAT). A kill between the two would leave the file under both names,
// which every later change of it refuses as a file linked to another, or an empty file under the
// new name that a player could take for the file. So while such a move runs, a record at the top
// of the game folder names its two paths, written right before the first step, or right after
// the empty file is made, with what the system told of that file; the next pass that moves or
// replaces files there first undoes what a killed move did: the second name, or that very empty
// file, goes. The file then lies where it lay before that move, and the work that asked for the
// move makes it again. What lies under the new name by then and is neither the file nor that
// empty file is left alone: an empty file the record does not tell of may be the player's (a
// record of an earlier launcher tells of none, nor one a kill cut short while it was written).
#include "app/activity_log.hpp"
#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/working_names.hpp"

namespace velmoran {

// Moves the file at `source` to `target`, both places of the pass `held`, never replacing
// anything there: true once moved, false when something lies under the target's name already.
// A failure's message is the system's text for the move, or a sentence about its record.
Result<bool> move_without_replacing_noted(HeldFolders& held, const HeldFolders::Place& source,
                                          const HeldFolders::Place& target);

// What a killed move of an earlier run left in the game folder of `held`, undone; then its record
// goes. Nothing to do without a record, or without the game folder. A record never stops the
// pass: one that cannot be read, names a path outside the game folder or one the guard refuses,
// or names one file as both ends is dropped with nothing undone, and `note` is given a line for
// the activity log that names it; so is an empty file kept because the record cannot tell it is
// the launcher's, and a leftover that cannot be removed. Fails only when the record's own entry
// cannot be read or removed.
Status undo_interrupted_move(HeldFolders& held, const ActivityNote& note);

}  // namespace velmoran
