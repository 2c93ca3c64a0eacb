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

// The path of `path` below `folder`, compared component by component as the guard compares
// them; none when it does not lie below it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path);

}  // namespace velmoran
