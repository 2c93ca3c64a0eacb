/*
 * Keeps one optional update plan behind the lock of PendingGameUpdate: storing replaces it,
 * clearing empties it, and copying hands out a value, so a caller works on its own copy with the
 * lock released.
 */
#include "game_update/pending_update.hpp"

#include <string>
#include <utility>

#include "game_folder/path_keys.hpp"

namespace velmoran {

Status clear_pending_update(PendingGameUpdate& pending) {
  auto held = pending.value.lock();
  if (!held) return fail(std::string(kUpdateStateUnavailable));
  **held = std::nullopt;
  return {};
}

Status store_pending_update(PendingGameUpdate& pending, PendingUpdate update) {
  auto held = pending.value.lock();
  if (!held) return fail(std::string(kUpdateStateUnavailable));
  **held = std::move(update);
  return {};
}

Result<std::optional<PendingUpdate>> copy_pending_update(PendingGameUpdate& pending) {
  auto held = pending.value.lock();
  if (!held) return fail(std::string(kUpdateStateUnavailable));
  return **held;
}

// Only the folder passed in is normalised here; pending.folder_key must have been stored already
// normalised, as check_for_updates does. The file order counts: the same two files swapped are
// refused.
Status check_pending_update_matches(const PendingUpdate& pending, const std::filesystem::path& game_folder,
                                    std::string_view requested_version,
                                    const std::vector<FileToDownload>& requested_files) {
  // FileToDownload's equality compares path, source, size and hash exactly.
  if (normalize_folder_key(game_folder) != pending.folder_key || requested_version != pending.version ||
      requested_files != pending.files_to_download) {
    return fail(std::string(kUpdateSelectionChanged));
  }
  return {};
}

}  // namespace velmoran
