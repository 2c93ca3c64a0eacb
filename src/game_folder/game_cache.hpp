#pragma once
// Clears the game's Cache folder before a launch: the whole tree is listed first, and nothing is
// deleted when a link, a mount point, a hard-linked file or a path outside the game folder is
// met; then files go first and folders deepest first, the Cache folder itself last.
#include <filesystem>

#include "base/result.hpp"
#include "app/shared_state.hpp"
#include "app/progress_reporter.hpp"

namespace velmoran {

// Reports "clearing-cache" with paths shown relative to `display_root` (whole when outside it).
Status clear_game_cache(const std::filesystem::path& game_folder, const DownloadCancelFlag& cancel,
                        const ProgressReporter& reporter, const std::filesystem::path& display_root);

}  // namespace velmoran
