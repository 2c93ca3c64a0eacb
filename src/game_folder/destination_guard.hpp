#pragma once
// The guard in front of every change the launcher makes inside a game folder.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/open_folder.hpp"

#include "base/result.hpp"

namespace velmoran {

// A destination may be written, moved, replaced or deleted only when it lies inside the game
// folder (compared component by component, no ".." anywhere), no path from the game folder down
// to it is a link or a mount point below the game folder, and an existing file there has no
// second name (hard link). Missing paths pass. Reads only.
Status check_destination_path(const std::filesystem::path& game_folder, const std::filesystem::path& destination);

// The guard for a pass that changes many paths in few folders of one game folder. Each folder on
// the way is checked once, through the folder above it, and held open; each path's own entry is
// then checked inside its held folder, where the caller makes its changes, so a folder swapped
// for a link after its check cannot redirect them. Verdicts and messages are those of
// check_destination_path. For one thread.
class HeldFolders {
 public:
  explicit HeldFolders(const std::filesystem::path& game_folder);

  struct Verdict {
    // The folder that holds the path, open; none when a folder on the way does not exist (the
    // path then passes) or the path is the game folder itself.
    std::shared_ptr<const platform::OpenFolder> folder;
    // The path's file as the check opened it to count its names; none for anything else.
    std::optional<platform::EntryIdentity> file;
  };
  Result<Verdict> check(const std::filesystem::path& destination);

  // The check of the path's own entry alone, inside the folder that holds it, which the guard
  // has passed before.
  static Status check_entry_in(const platform::OpenFolder& folder, const std::filesystem::path& destination);

 private:
  static constexpr std::size_t kMostHeld = 16;
  // The game folder's components, split once for the pass; none when it is not absolute.
  std::optional<std::vector<std::filesystem::path>> game_folder_;
  std::map<std::filesystem::path, std::shared_ptr<const platform::OpenFolder>> held_;
};

// The guard's check of the last entry of a path alone, for a file beside one the guard has just
// passed (a part file next to its target), whose folders on the way are the same: not a link, no
// second name. A missing entry passes. Reads only.
Status check_destination_entry(const std::filesystem::path& path);

// The path of `path` below `folder`, compared component by component as the guard compares
// them; none when it does not lie below it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path);

}  // namespace velmoran
