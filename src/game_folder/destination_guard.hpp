#pragma once
// The guard in front of every change the launcher makes inside a game folder.
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace velmoran {

// A destination may be written, moved, replaced or deleted only when it lies inside the game
// folder (compared component by component, no ".." anywhere), no path from the game folder down
// to it is a link or a mount point below the game folder, and an existing file there has no
// second name (hard link). Missing paths pass. Reads only.
Status check_destination_path(const std::filesystem::path& game_folder, const std::filesystem::path& destination);

// The guard's check of the last entry of a path alone, for a file beside one the guard has just
// passed (a part file next to its target), whose folders on the way are the same: not a link, no
// second name. A missing entry passes. Reads only.
Status check_destination_entry(const std::filesystem::path& path);

// The path of `path` below `folder`, compared component by component as the guard compares
// them; none when it does not lie below it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path);

}  // namespace velmoran
