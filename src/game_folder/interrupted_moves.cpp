#include "game_folder/interrupted_moves.hpp"

#include <filesystem>
#include <string>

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
    // Whatever an earlier record held was undone at the start of the pass.
    auto file = root.folder->open_truncate(std::string(kMoveRecordName));
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write_all(to_json(move)); !written) return written;
    // On the disk before the first step, where a power cut could leave that step on it.
    if (auto synced = file->sync(); !synced) return synced;
    return file->close();
  }();
  if (!noted) {
    return fail("the launcher could not note the move in " + path_text(at) + ": " +
                platform::file_error_text(noted.error()));
  }
  return {};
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

// Puts back what the recorded move did between its steps: a second name of the file, or the
// empty file made under the new name while the file still lies under the old one.
Status undo(HeldFolders& held, const InterruptedMove& move) {
  if (move.from.empty() || move.to.empty()) return {};
  auto from = recorded_place(held, move.from);
  if (!from) return fail(from.error());
  auto to = recorded_place(held, move.to);
  if (!to) return fail(to.error());
  if (!from->folder || !to->folder) return {};
  // Each name's own entry: a link at either is not what the move made.
  const auto old_name = from->folder->count_file_links(from->name);
  const auto new_name = to->folder->count_file_links(to->name);
  if (!old_name || !new_name) return {};
  if (old_name->identity.type != platform::EntryType::RegularFile ||
      new_name->identity.type != platform::EntryType::RegularFile) {
    return {};
  }
  const bool second_name = old_name->links >= 2 && new_name->links >= 2 &&
                           platform::same_file_since(old_name->identity, new_name->identity);
  const bool stand_in = new_name->identity.size == 0;
  if (!second_name && !stand_in) return {};
  if (auto removed = to->folder->remove(to->name); !removed && !platform::is_not_found_error(removed.error())) {
    return fail("Could not remove " + path_text(to->path) + ", which an interrupted move of " + path_text(from->path) +
                " left: " + platform::file_error_text(removed.error()));
  }
  return {};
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
  if (auto noted = write_record(*root, InterruptedMove{slash_separated(*from), slash_separated(*to)}); !noted) {
    return fail(noted.error());
  }
  const auto moved = source.folder->move_without_replacing(source.name, *target.folder, target.name, true);
  // A failed move has put back what it did itself; the record goes either way, and one that
  // cannot go is undone by the next pass as the move it names left it: finished, or not begun.
  static_cast<void>(root->folder->remove(std::string(kMoveRecordName)));
  if (moved) return true;
  if (platform::is_already_exists_error(moved.error())) return false;
  return fail(platform::file_error_text(moved.error()));
}

Status undo_interrupted_move(HeldFolders& held) {
  // A game folder that is not there yet (a new client) holds no record.
  const auto game = platform::read_own_entry(held.game_folder());
  if (!game && platform::is_not_found_error(game.error())) return {};
  auto root = game_folder_of(held);
  if (!root) return fail(root.error());
  const fs::path at = root->path / std::string(kMoveRecordName);
  auto text = root->folder->read_file(std::string(kMoveRecordName), kRecordBound);
  if (!text) {
    if (platform::is_not_found_error(text.error())) return {};
    return fail("Could not read " + path_text(at) + ", which the launcher keeps while it moves a file: " +
                platform::whole_file_error_text(text.error(), kRecordBound) + ". Remove it and try again.");
  }
  // A record that cannot be read was cut short while it was written, before its move began.
  if (auto move = decode_interrupted_move(*text)) {
    if (auto undone = undo(held, *move); !undone) return undone;
  }
  if (auto removed = root->folder->remove(std::string(kMoveRecordName));
      !removed && !platform::is_not_found_error(removed.error())) {
    return fail("Could not remove " + path_text(at) + ", which the launcher keeps while it moves a file: " +
                platform::file_error_text(removed.error()));
  }
  return {};
}

}  // namespace velmoran
