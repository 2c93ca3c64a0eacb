#pragma once
// The two self-update commands: the check remembers a newer release in PendingLauncherUpdate,
// the installation takes it out and hands it to the self-updater, reporting the package's
// pieces to the page as they arrive. Both are operations that a stop ends ("Operation
// cancelled"), and both end by the LauncherUpdateDeadlines that the application carries.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "launcher_update/self_updater.hpp"
#include "records/records.hpp"

namespace velmoran {

Result<LauncherUpdateInfo> check_launcher_update(App& app, const std::optional<std::string>& operation_id,
                                                 const SelfUpdaterOptions& options = {});

Status install_launcher_update(App& app, const std::optional<std::string>& operation_id,
                               const SelfUpdaterOptions& options = {});

// The payload of `launcher-update-progress`.
std::string launcher_update_progress_payload(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length);

}  // namespace velmoran
