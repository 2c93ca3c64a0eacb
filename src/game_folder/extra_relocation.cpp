#include "game_folder/extra_relocation.hpp"

#include <algorithm>
#include <cerrno>

#include "app/data_folder.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/extra_files.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/free_name.hpp"
#include "game_folder/interrupted_moves.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/running_game.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMove = "move";
constexpr std::string_view kDelete = "delete";

// Whether anything at all (a dangling link included) lies in the folder under the name, in any
// letter case: the players' system finds that file under this name too.
Result<bool> name_taken(const platform::OpenFolder& folder, const std::vector<std::string>& names, const fs::path& name) {
  const auto entry = folder.entry(name);
  if (entry) return true;
  if (!platform::is_not_found_error(entry.error())) return fail(os_error_text(entry.error()));
  const std::string text = path_text(name);
  return std::ranges::any_of(names, [&](const std::string& own) { return equals_ignoring_ascii_case(own, text); });
}

// Moves the source into the saved-data folder at the first free name; never replaces a file,
// also when one appears at the chosen name meanwhile. Gives the name used.
Result<fs::path> move_to_free_name(HeldFolders& held, const HeldFolders::Place& source, const HeldFolders::Place& into,
                                   const fs::path& name) {
  auto listed = into.folder->names();
  if (!listed) return fail(os_error_text(listed.error()));
  std::vector<std::string> names;
  for (const fs::path& own : *listed) names.push_back(path_text(own));
  auto used = take_first_free_name(name, NumberedNames{}, [&](const fs::path& candidate) -> Result<bool> {
    auto taken = name_taken(*into.folder, names, candidate);
    if (!taken) return fail(taken.error());
    if (*taken) return false;
    // Both folders still the ones under their names, right before the move: one moved away
    // and replaced since it was held is no longer the game folder's.
    if (auto in_place = source.folder->still_in_place(); !in_place) return fail(in_place.error());
    if (auto in_place = into.folder->still_in_place(); !in_place) return fail(in_place.error());
    return move_without_replacing_noted(held, source, HeldFolders::Place{into.folder, into.path / candidate, candidate});
  });
  if (!used) return fail(used.error());
  return into.path / *used;
}

struct FileContext {
  const fs::path& game_folder;
  bool moving;
  // The folders of the pass, each judged when it is first opened and held to its end: a folder
  // moved away and replaced between two files is then no longer taken for the one it held.
  HeldFolders& held;
};

// One file's change; gives its log line. It acts on the entry the scan found, never on a path
// rebuilt from the listed text: a name may hold a "\" or an invalid character, and its text then
// names another entry.
Result<std::string> handle_file(const FileContext& context, const ExtraFile& file) {
  const fs::path& game = context.game_folder;
  const std::string& listed = file.listed;
  if (auto idle = ensure_game_not_running(game); !idle) return fail(idle.error());
  // The listed path must still pass the rules of a path inside the game folder.
  if (auto relative_text = normalize_manifest_path(listed); !relative_text) return fail(relative_text.error());
  const fs::path& source = file.full;
  // Judged afresh for every file, since a link may appear while the work runs, inside the folders
  // held for the pass; the file changed only inside its own.
  HeldFolders& held = context.held;
  auto verdict = held.check(source);
  if (!verdict) return fail(verdict.error());
  const auto relative = relative_below(game, source);
  if (!relative || relative->empty()) return fail(path_text(source) + " is outside the game directory");
  if (!verdict->folder) {
    // A folder on the way is gone: so is the file, as the system says.
    const auto gone = platform::read_own_entry(source);
    const std::string error = os_error_text(gone ? ENOENT : gone.error());
    return fail(context.moving ? error : "Could not delete " + path_text(source) + ": " + error);
  }
  const HeldFolders::Place from{verdict->folder, source, source.filename()};

  if (!context.moving) {
    if (auto in_place = from.folder->still_in_place(); !in_place) return fail(in_place.error());
    if (auto deleted = from.folder->remove(from.name); !deleted) {
      return fail("Could not delete " + path_text(source) + ": " + os_error_text(deleted.error()));
    }
    return "deleted " + path_text(game / utf8_path(listed));
  }

  // Saved under the same relative path, inside the saved-data folder that lies there under any
  // letter case, the folders on the way found or made inside the ones above them.
  std::string folder_text(kSavedDataFolder);
  for (const fs::path& part : relative->parent_path()) folder_text += "/" + path_text(part);
  const auto judge_target = [&](const HeldFolders::Place& at) {
    return HeldFolders::check_entry_in(*at.folder, at.path / source.filename());
  };
  // The target is judged before any folder is made for it, or in the folder just made.
  auto existing = held.folder(folder_text, nullptr);
  if (!existing) return fail(existing.error());
  if (existing->folder) {
    if (auto guarded = judge_target(*existing); !guarded) return fail(guarded.error());
  }
  static const HeldFolders::MakeFailure not_made = [](const fs::path&, const std::string& error) { return error; };
  auto into = held.folder(folder_text, &not_made);
  if (!into) return fail(into.error());
  if (!existing->folder) {
    if (auto guarded = judge_target(*into); !guarded) return fail(guarded.error());
  }
  // The source judged again inside its held folder, right before the move.
  if (auto guarded = HeldFolders::check_entry_in(*from.folder, source); !guarded) return fail(guarded.error());
  auto used = move_to_free_name(held, from, *into, source.filename());
  if (!used) return fail(used.error());
  const std::string shown = slash_separated(relative_below(game, *used).value_or(*used));
  return "moved " + path_text(game / utf8_path(listed)) + " -> " + path_text(game / utf8_path(shown));
}

Status write_readme(HeldFolders& held) {
  // Replaced where it lies, under any letter case of the folder and the file.
  static const HeldFolders::MakeFailure not_made = [](const fs::path&, const std::string& error) { return error; };
  auto readme = held.place(std::string(kSavedDataFolder) + "/" + std::string(kSavedDataReadmeName), &not_made);
  if (!readme) return fail(readme.error());
  if (auto in_place = readme->folder->still_in_place(); !in_place) return in_place;
  return write_file_atomically_in(*readme->folder, readme->path, kSavedDataReadme);
}

// A save of the note that a kill cut short leaves its temporary file beside it: the note is saved
// whole again, and that save removes what the earlier one left. A note that cannot be saved now
// is told when the next file is saved aside.
void finish_interrupted_readme(HeldFolders& held) {
  auto readme = held.place(std::string(kSavedDataFolder) + "/" + std::string(kSavedDataReadmeName), nullptr);
  if (!readme || !readme->folder) return;
  const auto names = readme->folder->names();
  if (!names || std::none_of(names->begin(), names->end(), [&](const fs::path& name) {
        return is_temporary_name_for(readme->name, name);
      })) {
    return;
  }
  static_cast<void>(write_readme(held));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

Result<ExtraFileRelocation> relocate_extra_files(const fs::path& game_folder, const ListDistributionResult& file_list,
                                                 std::string_view action, const DownloadCancelFlag& cancel,
                                                 const ProgressReporter* reporter) {
  // Only the exact word "delete" deletes anything.
  if (action != kMove && action != kDelete) {
    return fail("Unknown extra-file action: " + std::string(action) + ". Choose move or delete.");
  }
  HeldFolders held(game_folder);
  // What a killed earlier run left of its own work is put right before the scan looks: a file
  // caught between the two steps of its move lies under its name again, and the note is whole.
  std::vector<std::string> undo_notes;
  const ActivityNote note = [&](const std::string& line) { undo_notes.push_back(line); };
  if (auto undone = undo_interrupted_move(held, note); !undone) return fail(undone.error());
  finish_interrupted_readme(held);
  auto extra = scan_extra_file_entries(game_folder, file_list.updates, reporter);
  if (!extra) return fail(extra.error());

  const FileContext context{game_folder, action == kMove, held};
  const std::string_view phase = context.moving ? "moving" : "deleting";
  const std::string action_text(action);
  ExtraFileRelocation outcome;
  ExtrasResolution& result = outcome.resolution;
  std::vector<std::string>& log = outcome.log_lines;
  log = std::move(undo_notes);
  result.action = action_text;
  if (context.moving) result.destination = path_text(game_folder / kSavedDataFolder);
  std::vector<std::string> remaining;
  for (const ExtraFile& file : *extra) remaining.push_back(file.listed);
  const std::uint64_t total = extra->size();

  for (std::uint64_t i = 0; i < total; ++i) {
    const std::string& listed = (*extra)[i].listed;
    if (reporter) report_progress(*reporter, phase, listed, i, total);
    bool stopped = cancel.is_set();
    if (!stopped) {
      auto handled = handle_file(context, (*extra)[i]);
      if (handled) {
        log.push_back(std::move(*handled));
        result.completed_files.push_back(listed);
        std::erase(remaining, listed);
      } else if (handled.error().cancelled()) {
        stopped = true;
      } else {
        log.push_back("could not " + action_text + " " + path_text(game_folder / utf8_path(listed)) + ": " + handled.error().message);
        result.failed_files.push_back(FailedFile{listed, handled.error().message});
      }
    }
    if (stopped) {
      log.push_back(action_text + " stopped before " + path_text(game_folder / utf8_path(listed)));
      result.cancelled = true;
    }
    if (cancel.is_set() && !remaining.empty()) {
      result.cancelled = true;
      break;
    }
    if (reporter) report_progress(*reporter, phase, game_folder, i + 1, total);
  }

  if (context.moving && !result.completed_files.empty()) {
    if (auto note = write_readme(held); !note) {
      result.failed_files.push_back(
          FailedFile{std::string(kSavedDataFolder) + "/" + std::string(kSavedDataReadmeName), note.error().message});
    }
  }

  // A stopped run looks again without the reporter, so the look neither reports nor stops.
  auto inspection = inspect_client_folder(game_folder, file_list, false, result.cancelled ? nullptr : reporter);
  if (inspection) {
    remaining = inspection->extra_files;
    result.inspection = std::move(*inspection);
  } else {
    result.inspection_error = inspection.error().message;
  }

  log.push_back(action_text + " extra files: completed " + std::to_string(result.completed_files.size()) +
                "; failed " + std::to_string(result.failed_files.size()) + "; remaining " + joined(remaining) +
                "; destination " + result.destination.value_or("deleted"));
  result.remaining_files = std::move(remaining);
  return outcome;
}

}  // namespace velmoran
