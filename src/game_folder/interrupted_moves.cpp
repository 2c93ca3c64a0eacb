#include "game_folder/interrupted_moves.hpp"

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// Far more than two paths of a game folder take.
constexpr std::uint64_t kRecordBound = std::uint64_t{64} << 10;

Result<HeldFolders::Place> game_folder_of(HeldFolders& held) {
  auto root = held.folder("", nullptr);
  if (!root) return fail(root.error());
  return root;
}

Status write_record(const HeldFolders::Place& root, const InterruptedMove& move) {
  const fs::path at = root.path / std::string(kMoveRecordName);
  const auto noted = [&]() -> std::expected<void, int> {
    // Whatever an earlier record held was undone at the start of the pass, or is the record of
    // this very move, written again once its empty file was made. A new file, never one cut back
    // and written anew: fusefat can tie such a file's clusters into a loop, and then hangs for
    // good on its removal.
    if (auto removed = root.folder->remove(std::string(kMoveRecordName));
        !removed && !platform::is_not_found_error(removed.error())) {
      return removed;
    }
    auto file = root.folder->create_new(std::string(kMoveRecordName));
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write_all(to_json(move)); !written) return written;
    // On the disk before the step it tells of, where a power cut could leave that step on it.
    if (auto synced = file->sync(); !synced) return synced;
    return file->close();
  }();
  if (!noted) {
    return fail("the launcher could not note the move in " + path_text(at) + ": " +
                platform::file_error_text(noted.error()));
  }
  return {};
}

std::optional<u128> nanos_since_1970(const platform::FileTime& time) {
  if (time.seconds < 0) return std::nullopt;
  return static_cast<u128>(time.seconds) * 1'000'000'000u + time.nanoseconds;
}

// What a record keeps of the empty file a move made, and what a later look at an empty file
// under that name is compared by: its times, and its number where the file system keeps it (FAT
// and exFAT number a file afresh once it leaves the cache, as after a kill, but keep its times).
std::optional<MovePlaceholder> placeholder_of(const platform::FileIdentity& file) {
  const auto modified = nanos_since_1970(file.modified);
  if (!modified) return std::nullopt;
  MovePlaceholder placeholder;
  placeholder.modified_nanos = *modified;
  if (file.created) placeholder.created_nanos = nanos_since_1970(*file.created);
  if (file.lasting_numbers) placeholder.file_index = file.file_index;
  return placeholder;
}

// A recorded path names a file inside the game folder: names joined by "/", each one name of
// the system (a "\" separates names on Windows), none of them empty, "." or "..".
bool lies_inside(std::string_view relative) {
  if (relative.empty()) return false;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view name = relative.substr(at, end - at);
    const fs::path native = utf8_path(name);
    if (name.empty() || name == "." || name == ".." || native.has_root_path() ||
        std::distance(native.begin(), native.end()) != 1) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

// The folder and the name of a recorded path; no folder when one on the way is missing.
Result<HeldFolders::Place> recorded_place(HeldFolders& held, const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  auto place = held.folder(folder, nullptr);
  if (!place) return fail(place.error());
  place->name = utf8_path(slash == std::string::npos ? relative : relative.substr(slash + 1));
  place->path /= place->name;
  return place;
}

// One sentence, whatever its part from elsewhere ends with.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string dropped(const fs::path& record, const std::string& why) {
  return sentence("Dropped " + path_text(record) + ", the launcher's record of an interrupted move, " + why) +
         " Nothing was undone.";
}

// Whether the two names are one file, asked while both are held open, where the number of a file
// still names it.
bool one_file(const platform::OpenFolder& from_folder, const fs::path& from, const platform::OpenFolder& to_folder,
              const fs::path& to) {
  const auto first = from_folder.hold_file(from);
  const auto second = to_folder.hold_file(to);
  if (!first || !second) return false;
  const auto a = first->identity();
  const auto b = second->identity();
  return a && b && a->volume == b->volume && a->file_index == b->file_index;
}

// Puts back what the recorded move did between its steps: a second name of the file, or the
// empty file made under the new name while the file still lies under the old one.
void undo(HeldFolders& held, const InterruptedMove& move, const fs::path& record, const ActivityNote& note) {
  const auto tell = [&](const std::string& line) {
    if (note) note(line);
  };
  for (const std::string* end : {&move.from, &move.to}) {
    if (!lies_inside(*end)) {
      tell(dropped(record, "which names " + path_text(held.game_folder() / utf8_path(*end)) +
                               ", a path outside the game folder"));
      return;
    }
  }
  // No move of the launcher's has one name for both ends, so no second name or empty file of
  // one is to be found there: whatever lies there is the file itself.
  if (ascii_lower(move.from) == ascii_lower(move.to)) {
    tell(dropped(record, "which names " + path_text(held.game_folder() / utf8_path(move.from)) +
                             " as both ends of the move"));
    return;
  }
  auto from = recorded_place(held, move.from);
  if (!from) {
    tell(dropped(record, "of " + move.from + " to " + move.to + ": " + from.error().message));
    return;
  }
  auto to = recorded_place(held, move.to);
  if (!to) {
    tell(dropped(record, "of " + move.from + " to " + move.to + ": " + to.error().message));
    return;
  }
  if (!from->folder || !to->folder) return;
  // Each name's own entry: a link at either is not what the move made.
  const auto old_name = from->folder->count_file_links(from->name);
  const auto new_name = to->folder->count_file_links(to->name);
  if (!old_name || !new_name) return;
  if (old_name->identity.type != platform::EntryType::RegularFile ||
      new_name->identity.type != platform::EntryType::RegularFile) {
    return;
  }
  const bool second_name = old_name->links >= 2 && new_name->links >= 2 &&
                           platform::same_file_since(old_name->identity, new_name->identity);
  if (!second_name) {
    if (new_name->identity.size != 0) return;
    // Two names the drive takes for one (letter case, where it ignores it): the file itself.
    if (one_file(*from->folder, from->name, *to->folder, to->name)) {
      tell(dropped(record, "which names " + path_text(from->path) + " and " + path_text(to->path) +
                               ", one file, as the ends of the move"));
      return;
    }
    // A record of an earlier launcher, or one the kill came before it told of the empty file:
    // the empty file may be the player's, and a file that cannot be told to be ours is kept.
    if (!move.placeholder) {
      tell("Kept the empty file " + path_text(to->path) + ", which an interrupted move of " + path_text(from->path) +
           " may have left: its record does not tell the launcher's own empty file from another.");
      return;
    }
    const auto now = to->folder->file_identity(to->name);
    if (!now || now->size != 0 || placeholder_of(*now) != move.placeholder) return;
  }
  if (auto removed = to->folder->remove(to->name); !removed && !platform::is_not_found_error(removed.error())) {
    tell("Could not remove " + path_text(to->path) + ", which an interrupted move of " + path_text(from->path) +
         " left: " + platform::file_error_text(removed.error()));
  }
}

}  // namespace

Result<bool> move_without_replacing_noted(HeldFolders& held, const HeldFolders::Place& source,
                                          const HeldFolders::Place& target) {
  const auto one_step = source.folder->move_without_replacing(source.name, *target.folder, target.name, false);
  if (one_step) return true;
  if (platform::is_already_exists_error(one_step.error())) return false;
  if (one_step.error() != platform::kTwoStepsNeeded) return fail(platform::file_error_text(one_step.error()));

  auto root = game_folder_of(held);
  if (!root) return fail(root.error());
  const auto from = relative_below(root->path, source.path);
  const auto to = relative_below(root->path, target.path);
  if (!from || !to) return fail("the launcher could not note the move of " + path_text(source.path));
  // Noted right before the first step; where that step makes an empty file to hold the new
  // name, right after, with what tells that file from any other: only that one is the
  // launcher's to remove.
  std::optional<Failure> unnoted;
  const platform::OpenFolder::TwoStepNote note =
      [&](const std::optional<platform::FileIdentity>& made) -> std::expected<void, int> {
    InterruptedMove move{slash_separated(*from), slash_separated(*to)};
    if (made) move.placeholder = placeholder_of(*made);
    if (auto noted = write_record(*root, move); !noted) {
      unnoted = std::move(noted.error());
      return std::unexpected(EIO);
    }
    return {};
  };
  const auto moved = source.folder->move_without_replacing(source.name, *target.folder, target.name, true, note);
  // A failed move has put back what it did itself; the record goes either way, and one that
  // cannot go is undone by the next pass as the move it names left it: finished, or not begun.
  static_cast<void>(root->folder->remove(std::string(kMoveRecordName)));
  if (moved) return true;
  if (unnoted) return fail(std::move(*unnoted));
  if (platform::is_already_exists_error(moved.error())) return false;
  return fail(platform::file_error_text(moved.error()));
}

Status undo_interrupted_move(HeldFolders& held, const ActivityNote& note) {
  // A game folder that is not there yet (a new client) holds no record.
  const auto game = platform::read_own_entry(held.game_folder());
  if (!game && platform::is_not_found_error(game.error())) return {};
  auto root = game_folder_of(held);
  if (!root) return fail(root.error());
  const fs::path at = root->path / std::string(kMoveRecordName);
  auto text = root->folder->read_file(std::string(kMoveRecordName), kRecordBound);
  if (!text && platform::is_not_found_error(text.error())) return {};
  if (!text && text.error() != platform::file_too_large_error()) {
    return fail("Could not read " + path_text(at) + ", which the launcher keeps while it moves a file: " +
                platform::whole_file_error_text(text.error(), kRecordBound) + ". Remove it and try again.");
  }
  // A record that cannot be read was cut short while it was written, before its move began, or
  // is no record of this launcher's: nothing it names is touched.
  if (!text) {
    if (note) note(dropped(at, "which could not be read: " + platform::whole_file_error_text(text.error(), kRecordBound)));
  } else if (auto move = decode_interrupted_move(*text); !move) {
    if (note) note(dropped(at, "which could not be read: " + move.error().message));
  } else {
    undo(held, *move, at, note);
  }
  if (auto removed = root->folder->remove(std::string(kMoveRecordName));
      !removed && !platform::is_not_found_error(removed.error())) {
    return fail("Could not remove " + path_text(at) + ", which the launcher keeps while it moves a file: " +
                platform::file_error_text(removed.error()));
  }
  return {};
}

}  // namespace velmoran
