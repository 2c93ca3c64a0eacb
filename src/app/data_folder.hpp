#pragma once
// The per-user data folder and the one way state files are written: a complete new version goes
// to a temporary file beside the target, is forced to disk and is then moved over the target, so
// a reader sees the old file or the new one and a failure leaves the old one in place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "platform/open_folder.hpp"

namespace velmoran {

inline constexpr std::string_view kAppIdentifier = "VelmoranLauncher";

// The data folder (the user's local data folder joined with "VelmoranLauncher", or the App's
// override), created with its parents when missing. Resolved afresh on every call.
// "Failed to resolve app data dir: {}" / "Failed to create app data dir: {}".
Result<std::filesystem::path> resolve_app_data_dir(App& app);
// The same before any App exists, for a start-up that ends before it makes one.
Result<std::filesystem::path> resolve_app_data_dir(const std::optional<std::filesystem::path>& override_folder);

// What one kind of record says while it is written and where its new version waits for the move.
struct AtomicWrite {
  // The temporary file: in the target's folder, so that the final move stays on one volume.
  std::filesystem::path temporary;
  // Put before the system's error text when the temporary file cannot be created, when it
  // cannot be written, and when it cannot be forced to disk and closed.
  std::string cannot_prepare;
  std::string cannot_write;
  std::string cannot_finish;
  // Which names in the target's folder a killed earlier save of this record left behind; they
  // are removed after a success. Empty: such files stay.
  std::function<bool(const std::filesystem::path&)> is_stale_temporary;
};

// Replaces the whole target with exactly `bytes` through `how.temporary`, which must not exist
// yet. The target's folder must exist. No temporary file is left behind after a failure (unless
// its removal failed too); a failed move passes on replace_file's message.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, const AtomicWrite& how);

// The same inside a folder held open: `target` and `how.temporary` name files directly in it
// (their folders are not walked again). Earlier temporary files are left to the caller.
Status write_file_atomically_in(const platform::OpenFolder& folder, const std::filesystem::path& target,
                                std::string_view bytes, const AtomicWrite& how);

// The same through ".{name}.{random}.tmp" in the target's folder, with messages that name the
// target; after a success, the temporary files of earlier saves of the same target that a killed
// process left behind are removed too.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same inside `folder`, held open, which holds `target` (its full path, for the messages):
// the temporary file is made, moved over the target's name and, after a success, the earlier
// ones are removed, each resolved against the held folder rather than its path.
Status write_file_atomically_in(const platform::OpenFolder& folder, const std::filesystem::path& target,
                                std::string_view bytes);

// Removes every entry directly in `folder` (the current folder when empty) whose file name
// `is_own_temporary` accepts; entries that
// cannot be removed stay. For a writer that just replaced its file: whatever of its naming is
// still there was left by an earlier save that never finished.
void remove_stale_temporary_files(const std::filesystem::path& folder,
                                  const std::function<bool(const std::filesystem::path&)>& is_own_temporary);
// The same inside `folder`, held open: listed and removed through it, never by its path.
void remove_stale_temporary_files(const platform::OpenFolder& folder,
                                  const std::function<bool(const std::filesystem::path&)>& is_own_temporary);

// Moves a finished file over its target. On failure the source stays where it is:
// "Could not replace {}: {}. The previous file was kept.", of kind end_run when the system
// refuses the change for good (platform::replace_refused_for_good), so that no caller waits and
// tries again.
Status replace_file(const std::filesystem::path& source, const std::filesystem::path& target);
// The same, with the folder entry reaching the disk only with a later platform::sync_files.
Status move_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

// One of the two moves between names of one folder held open, resolved against the folder
// rather than its path: forced to disk like replace_file with `sync_now`, else like
// move_into_place. Same message. `moved` as platform::OpenFolder::move_replacing runs it.
Status replace_file_in(const platform::OpenFolder& folder, const std::filesystem::path& source,
                       const std::filesystem::path& target, bool sync_now, const std::function<void()>& moved = {});

// The temporary name write_file_atomically uses for `target` with the number `random`.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, std::uint64_t random);

// The file name `prefix`, `number` as 16 lower-case hexadecimal digits and `suffix`, and whether
// `name` has that form for some number: the form of the randomly numbered short-lived files the
// launcher leaves in game folders and beside the verification cache.
std::filesystem::path hex_numbered_name(std::string_view prefix, std::uint64_t number, std::string_view suffix);
bool is_hex_numbered_name(const std::filesystem::path& name, std::string_view prefix, std::string_view suffix);

// Whether the file name `name` is that of temporary_path_for(target, n) for some number n.
bool is_temporary_name_for(const std::filesystem::path& target, const std::filesystem::path& name);

}  // namespace velmoran
