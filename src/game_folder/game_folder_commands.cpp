/*
 * Reports on, sets and opens folders of the configured game client. The status query reads the
 * stored path and inspects the disk anew on each call, turning a missing, foreign or damaged
 * folder into a message rather than a failure. Choosing a folder works the other way: it stops at
 * the first unmet check with an error, and stores the path after the last one passes. Opening the
 * add-ons folder first obtains an accepted game folder, then makes the subfolders and hands the
 * result to the shell.
 */
#include "game_folder/game_folder_commands.hpp"

#include <filesystem>

#include "game_folder/client_locale.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/path_spelling.hpp"
#include "game_folder/running_game.hpp"
#include "app/launcher_settings.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

GameDirectoryStatus status_of(const std::optional<std::string>& stored, const HostedStockSizesSource& hosted) {
  GameDirectoryStatus status;
  status.required_executable_name = std::string(GAME_EXECUTABLE);
  // With nothing stored, the remaining fields keep their defaults and the disk is not touched.
  if (!stored) {
    status.message = "Select your 5.4.8 game directory";
    return status;
  }
  status.configured = true;
  // Set before the folder is looked for, so a folder that has vanished is still reported with its
  // path, as configured but not existing.
  status.path = stored;
  const fs::path folder = utf8_path(*stored);
  if (!is_folder(folder)) {
    status.message = "Selected game directory no longer exists.";
    return status;
  }
  status.exists = true;
  // The locale matters only for a 5.4.8 client, whole or damaged.
  const ClientData data = client_data(folder, hosted);
  const bool mop_data = data == ClientData::Complete;
  const bool damaged = data == ClientData::Damaged;
  // The data test comes first, so a folder without 5.4.8 data is not refused for lacking an enUS
  // locale.
  const bool locale_refused = (mop_data || damaged) && detect_client_locale(folder) != "enUS";
  const bool structure = has_client_structure(data);
  // Files the checks find in either spelling of a split folder may be missing for the game.
  const auto split = structure ? split_client_folder(folder) : std::nullopt;
  const fs::path executable_path = game_executable_path(folder);
  const bool executable = is_regular_file_at(executable_path);
  // Asked by path whether or not the file was found there, so the answer does not depend on the
  // executable check above.
  status.game_client_running = is_process_running_at(executable_path);
  status.has_mop_data = mop_data;
  status.has_client_structure = structure && !split && !locale_refused;
  status.has_game_executable = executable;
  if (executable) status.executable_name = std::string(GAME_EXECUTABLE);

  // The first match wins, so blocking problems come before readiness. For example, complete enUS
  // data with no split and no executable passes the first five tests and ends at "game directory
  // ready"; damaged data with the executable present stops at "data is incomplete".
  if (split) {
    status.message = std::move(*split);
  } else if (locale_refused) {
    status.message = std::string(kEnusOnlyMessage);
  } else if (!structure) {
    status.message =
        "Selected folder contains files from an incompatible client. Choose a 5.4.8 build 18414 client or an empty "
        "install directory.";
  } else if (executable && mop_data) {
    status.message = "5.4.8 client ready \u00B7 " + std::string(GAME_EXECUTABLE);
  } else if (executable) {
    status.message = "Client executable found, but build 18414 data is incomplete.";
  } else if (mop_data) {
    status.message = "5.4.8 game directory ready.";
  } else if (damaged) {
    status.message = "Build 18414 data is incomplete and " + std::string(GAME_EXECUTABLE) +
                     " is missing; run Full Repair and Quick Repair in Settings.";
  } else {
    status.message = "Empty install directory ready for the 5.4.8 client.";
  }
  return status;
}

}  // namespace

Result<GameDirectoryStatus> get_game_directory_status(App& app, const HostedStockSizesSource& hosted) {
  auto settings = read_launcher_settings(app);
  if (!settings) return fail(settings.error());
  return status_of(settings->game_directory, hosted);
}

Result<LauncherSettings> configure_game_directory(App& app, const std::string& game_directory) {
  // Taken before any check and held by this local until the function returns, so the checks and
  // the store run under the same operation.
  auto operation = begin_operation(app, "Change game folder", std::nullopt);
  if (!operation) return fail(operation.error());

  // Input of nothing but spaces becomes empty here and is refused, instead of being treated as a
  // path.
  const std::string trimmed(trim_unicode_space(game_directory));
  if (trimmed.empty()) return fail("Choose your World of Warcraft game folder.");
  const fs::path folder = utf8_path(trimmed);
  if (!is_folder(folder)) return fail("That folder does not exist. Choose your World of Warcraft game folder.");
  // One set of listings for the three checks: each looks into Data and its locale folders.
  PathSpellings spellings;
  if (!has_mop_data(spellings, folder)) {
    return fail("This is not a World of Warcraft 5.4.8 build 18414 folder. The required Data files were not found.");
  }
  if (installed_locales(spellings, folder / DATA_FOLDER).empty()) {
    return fail("This is not a complete World of Warcraft 5.4.8 folder. A language folder is missing from Data.");
  }
  if (detect_client_locale(spellings, folder) != "enUS") return fail(std::string(kEnusOnlyMessage));

  // The stored path has every link resolved, so later guards see the real folder.
  return store_game_directory(app, path_text(resolved_folder(folder)));
}

Status open_addons_folder(App& app, const HostedStockSizesSource& hosted) {
  auto folder = require_enus_game_directory(app, hosted);
  if (!folder) return fail(folder.error());
  // Found under any letter case (an existing "interface" is the game's folder) or made, each
  // folder through the one above it, judged and held.
  static const HeldFolders::MakeFailure not_made = [](const fs::path&, const std::string& error) { return error; };
  HeldFolders held(*folder);
  // The callback hands the bare error text back, so the prefix below is added to it once.
  auto made = held.folder("Interface/AddOns", &not_made);
  if (!made) return fail(prefixed("Failed to create AddOns folder: ", std::move(made.error())));
  const fs::path& addons = made->path;
  if (auto opened = app.shell().open_path(addons); !opened) return fail(prefixed("Failed to open AddOns folder: ", std::move(opened.error())));
  return {};
}

AddonCatalog get_addon_catalog() { return addon_catalog_placeholder(); }

}  // namespace velmoran
