#pragma once
// The setup dialog's commands: folder inspection, extra-file resolution, stock-file repair, the
// size of a new client, and the setup itself in its three options.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

Result<SetupInspection> inspect_setup_directory(App& app, const std::string& game_directory,
                                                const std::optional<std::string>& operation_id);

Result<ExtrasResolution> resolve_setup_extras(App& app, const std::string& game_directory, const std::string& action,
                                              const std::optional<std::string>& operation_id);

}  // namespace velmoran
