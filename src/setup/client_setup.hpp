#pragma once
// The setup of a game folder in its three options ("existing": adopt a client in place;
// "clone": copy a client into a new folder; "new": download a new enUS client), the stock-file
// repair of a chosen folder and the size of a new client. The "clone" and "new" options keep a
// setup journal in the folder they fill until the finished client has passed its final check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

// The three setup options, parsed once from the page's text ("existing", "clone", "new").
enum class SetupMode { existing, clone, fresh };

// The folder a setup fills: the game folder itself ("existing"), the clone location ("clone"),
// or "English Client - MoP 5.4.8 (18414)" inside the game folder ("new").
Result<std::filesystem::path> resolve_setup_target(SetupMode mode, const std::filesystem::path& game_folder,
                                                   const std::optional<std::filesystem::path>& clone_location);

Result<LauncherSettings> prepare_game_directory(App& app, const std::string& mode, const std::string& game_directory,
                                                const std::optional<std::string>& clone_destination,
                                                const std::optional<std::string>& operation_id);

Result<SetupInspection> repair_setup_stock(App& app, const std::string& game_directory,
                                           const std::optional<std::string>& operation_id);

Result<std::uint64_t> new_client_download_size(App& app, const std::optional<std::string>& operation_id);

}  // namespace velmoran
