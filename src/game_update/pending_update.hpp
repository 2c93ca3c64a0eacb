#pragma once
// The plan that the last update check kept for the update download, and the test that a download
// request is still the update the player was shown.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/shared_state.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kUpdateStateUnavailable = "The update state is unavailable. Restart the launcher.";
inline constexpr std::string_view kUpdateSelectionChanged =
    "The update selection changed. Click Check Updates and try again.";

// Each takes the lock only for the copy or the replacement; a lock that a failed holder left
// marked gives kUpdateStateUnavailable.
Status clear_pending_update(PendingGameUpdate& pending);
Status store_pending_update(PendingGameUpdate& pending, PendingUpdate update);
// A copy of the stored plan; none when no plan is stored.
Result<std::optional<PendingUpdate>> copy_pending_update(PendingGameUpdate& pending);

// Passes only for the folder the plan was made for (by folder key), exactly its version and
// exactly its files in its order (every text compared byte for byte); else
// kUpdateSelectionChanged.
Status check_pending_update_matches(const PendingUpdate& pending, const std::filesystem::path& game_folder,
                                    std::string_view requested_version,
                                    const std::vector<FileToDownload>& requested_files);

}  // namespace velmoran
