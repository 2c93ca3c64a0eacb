#include "game_update/update_retirement.hpp"

#include <system_error>
#include <unordered_set>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_update/installed_update.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/interrupted_moves.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

struct PlannedMove {
  std::string relative;
  // The file's folder, held open and judged, and the file's path and name in it.
  HeldFolders::Place source;
};

fs::path retirement_folder_name(std::uint64_t number) { return hex_numbered_name("Retired patches ", number, ""); }

constexpr std::string_view kSavedFolder = "_savedData";

}  // namespace

Status move_retired_file(HeldFolders& held, const HeldFolders::Place& source, const HeldFolders::Place& destination) {
  auto moved = move_without_replacing_noted(held, source, destination);
  if (!moved) return fail("Could not save the retired game update file " + path_text(source.path) + ": " + moved.error().message);
  // The folder was made new for this run: a name taken there was taken meanwhile.
  if (!*moved) {
    return fail("Could not save the retired game update file " + path_text(source.path) + ": " +
                path_text(destination.path) + " appeared while the launcher moved it there.");
  }
  return {};
}

Result<UpdateRetirement> retire_update_files(const fs::path& game_folder, const std::vector<std::string>& retired_paths,
                                             const DownloadCancelFlag& flag, const ActivityNote& note) {
  // Every folder of the run is judged once and held: the files are moved from and into folders
  // held open, never by a path walked again.
  HeldFolders held(game_folder);
  return retire_update_files(held, game_folder, retired_paths, flag, note);
}

Result<UpdateRetirement> retire_update_files(HeldFolders& held, const fs::path& game_folder,
                                             const std::vector<std::string>& retired_paths,
                                             const DownloadCancelFlag& flag, const ActivityNote& note) {
  if (flag.is_set()) return cancelled_failure();
  if (auto guarded = held.check(game_folder); !guarded) return fail(guarded.error());
  // A move of an earlier run that was killed between its two steps is undone before the files
  // are looked at: the file lies where it lay, and is retired below as any other.
  if (auto undone = undo_interrupted_move(held, note); !undone) return fail(undone.error());

  UpdateRetirement result;
  std::vector<PlannedMove> planned;
  std::unordered_set<std::string> seen;
  for (const std::string& path : retired_paths) {
    if (flag.is_set()) return cancelled_failure();
    auto relative = check_retired_path(path);
    if (!relative) {
      result.refusals.push_back(relative.error().message);
      continue;
    }
    if (!seen.insert(ascii_lower(*relative)).second) continue;
    // Under another letter case it is still the file the game would load.
    auto source = held.place(*relative, nullptr);
    if (!source) return fail(source.error());
    if (!source->folder) continue;
    const auto entry = source->folder->entry(source->name);
    if (!entry) {
      if (platform::is_not_found_error(entry.error())) continue;
      return fail("Could not inspect the retired game update file " + path_text(source->path) + ": " +
                  os_error_text(entry.error()));
    }
    if (entry->type == platform::EntryType::Directory || entry->type == platform::EntryType::SymbolicLink) {
      return fail("The retired game update path is not a regular file: " + path_text(source->path) +
                  ". The installed update record has been kept.");
    }
    planned.push_back({std::move(*relative), std::move(*source)});
  }
  if (planned.empty()) return result;

  static const HeldFolders::MakeFailure saved_not_made = [](const fs::path&, const std::string& error) {
    return "Could not create the folder for retired game update files: " + error;
  };
  auto saved = held.folder(kSavedFolder, &saved_not_made);
  if (!saved) return fail(saved.error());

  fs::path name;
  for (;;) {
    if (flag.is_set()) return cancelled_failure();
    name = retirement_folder_name(platform::next_random_u64());
    // Made alone and new: an earlier retirement's folder is never written into.
    auto made = saved->folder->make_folder(name);
    if (made) break;
    if (platform::is_already_exists_error(made.error())) continue;
    return fail("Could not prepare a folder for retired game update files: " + os_error_text(made.error()));
  }
  const std::string folder_relative = std::string(kSavedFolder) + "/" + path_text(name);

  static const HeldFolders::MakeFailure location_not_made = [](const fs::path&, const std::string& error) {
    return "Could not prepare the retired game update file location: " + error;
  };
  for (const PlannedMove& move : planned) {
    if (auto running = ensure_not_cancelled(flag); !running) return fail(running.error());
    const std::string target = folder_relative + "/" + move.relative;
    const std::size_t slash = target.rfind('/');
    auto into = held.folder(std::string_view(target).substr(0, slash), &location_not_made);
    if (!into) return fail(into.error());
    HeldFolders::Place destination{into->folder, into->path / utf8_path(target.substr(slash + 1)),
                                   utf8_path(target.substr(slash + 1))};
    // Both entries judged again inside their held folders, right before the move.
    if (auto guarded = HeldFolders::check_entry_in(*move.source.folder, move.source.path); !guarded) {
      return fail(guarded.error());
    }
    if (auto guarded = HeldFolders::check_entry_in(*destination.folder, destination.path); !guarded) {
      return fail(guarded.error());
    }
    // Both folders must still be the ones under their names: one moved away and replaced since
    // it was held is no longer the client's, and tells so itself.
    if (auto in_place = move.source.folder->still_in_place(); !in_place) return fail(in_place.error());
    if (auto in_place = destination.folder->still_in_place(); !in_place) return fail(in_place.error());
    if (auto moved = move_retired_file(held, move.source, destination); !moved) return fail(moved.error());
  }
  result.folder = saved->path / name;
  return result;
}

Result<std::optional<std::string>> retire_update_files_logged(App& app, const fs::path& game_folder,
                                                              const std::vector<std::string>& retired_paths,
                                                              const DownloadCancelFlag& flag) {
  auto finished = run_blocking<Result<UpdateRetirement>>(
      app, [folder = game_folder, paths = retired_paths, flag, note = activity_note(app)]() -> Result<Result<UpdateRetirement>> {
        return retire_update_files(folder, paths, flag, note);
      });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  if (!*finished) return fail(finished->error());
  UpdateRetirement& retirement = **finished;
  append_saved_data_log(app, retirement.refusals);
  if (!retirement.folder) return std::optional<std::string>();
  std::string location = path_text(*retirement.folder);
  append_saved_data_log(app, {"Retired update files moved to " + location});
  return std::optional<std::string>(std::move(location));
}

}  // namespace velmoran
