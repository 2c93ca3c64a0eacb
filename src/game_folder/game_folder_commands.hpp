#pragma once
// The page commands of the game folder: its status, choosing it, the add-ons folder and the
// add-on catalog. The dispatcher runs all four inline.
#include <string>

#include "game_folder/addon_catalog.hpp"
#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/client_model.hpp"
#include "records/records.hpp"

namespace velmoran {

// Describes the configured game folder as it is right now. Fails only when the launcher
// settings cannot be read. `hosted` tells a client that lost both marker files from another
// client (client_data).
Result<GameDirectoryStatus> get_game_directory_status(App& app, const HostedStockSizesSource& hosted);

// Checks a folder chosen by the player (a complete enUS 5.4.8 client) and stores its canonical
// path as the game folder, holding the one operation slot while it runs.
Result<LauncherSettings> configure_game_directory(App& app, const std::string& game_directory);

// Creates Interface/AddOns in the game folder when missing and opens it in the file manager. The
// folder is judged as the status judges it (`hosted`, client_data).
Status open_addons_folder(App& app, const HostedStockSizesSource& hosted);

// The add-on catalog; never fails.
AddonCatalog get_addon_catalog();

}  // namespace velmoran
