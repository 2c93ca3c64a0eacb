#pragma once
// Guards of the commands that work on the configured game folder, each stricter than the one
// before; each gives the folder or the message the command fails with. Nothing is cached.
#include <filesystem>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/client_model.hpp"

namespace velmoran {

// A game folder is configured and is a folder.
Result<std::filesystem::path> require_configured_game_directory(App& app);

// In addition: a usable client structure whose folders each lie under one spelling, and an enUS
// client when the 5.4.8 data is present (an empty install folder passes). `hosted` tells a client
// that lost both marker files from another client (client_data).
Result<std::filesystem::path> require_enus_game_directory(App& app, const HostedStockSizesSource& hosted);

// In addition: the 5.4.8 data and the game executable are in place. Gives the game folder;
// game_executable_path tells where the executable lies in it.
Result<std::filesystem::path> resolve_game_executable(App& app, const HostedStockSizesSource& hosted);

inline constexpr std::string_view kEnusOnlyMessage =
    "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client.";

}  // namespace velmoran
