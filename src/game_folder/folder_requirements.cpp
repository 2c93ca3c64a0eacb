/*
 * Turns the configured or typed game folder into a path a command can work with, or into the
 * message it fails with. The guards for the configured folder are nested: each calls the weaker
 * one first and hands its failure on unchanged, so the player sees the most basic problem. A typed
 * folder goes through chosen_folder instead, which checks only its form; whether a folder lies
 * there is for require_folder to tell.
 */
#include "game_folder/folder_requirements.hpp"

#include "game_folder/client_locale.hpp"
#include "game_folder/client_model.hpp"
#include "app/launcher_settings.hpp"
#include "base/unicode_text.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"

namespace velmoran {

std::string file_not_folder_text(const std::filesystem::path& path) {
  return "The destination is a file, not a folder: " + path_text(path);
}

Status require_folder(const std::filesystem::path& path, std::string missing) {
  const auto metadata = platform::read_path_metadata(path);
  if (metadata && metadata->kind == platform::PathKind::Directory) return {};
  if (metadata && metadata->kind != platform::PathKind::Missing) return fail(file_not_folder_text(path));
  return fail(std::move(missing));
}

Result<std::filesystem::path> require_configured_game_directory(App& app) {
  auto settings = read_launcher_settings(app);
  if (!settings) return fail(settings.error());
  if (!settings->game_directory) return fail("Game directory is not configured");
  const std::filesystem::path folder = utf8_path(*settings->game_directory);
  if (!is_folder(folder)) return fail("Configured game directory does not exist: " + path_text(folder));
  return folder;
}

Result<std::filesystem::path> require_enus_game_directory(App& app, const HostedStockSizesSource& hosted) {
  auto folder = require_configured_game_directory(app);
  if (!folder) return folder;
  const ClientData data = client_data(*folder, hosted);
  if (!has_client_structure(data)) return fail("Selected folder is not a valid game directory");
  // Comes before the return for an empty client, so a folder split over two spellings is refused
  // even when no data is found.
  if (auto split = split_client_folder(*folder)) return fail(std::move(*split));
  // A damaged client is still a client of its locale: only an enUS one is repaired.
  if (data == ClientData::Empty) return folder;
  // An undetected locale compares unequal too and gets the same refusal.
  if (detect_client_locale(*folder) == "enUS") return folder;
  return fail(std::string(kEnusOnlyMessage));
}

Result<std::filesystem::path> resolve_game_executable(App& app, const HostedStockSizesSource& hosted) {
  auto folder = require_enus_game_directory(app, hosted);
  if (!folder) return folder;
  // Needed because the guard above lets ClientData::Empty through.
  if (!has_mop_data(*folder)) {
    return fail(
        "The selected folder is not a complete World of Warcraft 5.4.8 build 18414 client. Run a repair or select "
        "the correct folder.");
  }
  if (is_regular_file_at(game_executable_path(*folder))) return folder;
  return fail(std::string(GAME_EXECUTABLE) + " was not found. Run a quick repair in settings.");
}

Result<std::filesystem::path> chosen_folder(std::string_view text, std::string_view not_absolute) {
  const std::filesystem::path folder = utf8_path(trim_unicode_space(text));
  // Must come before resolved_folder, which would turn "Games" into a folder below the working
  // folder. Blank text gives an empty path and is refused here too.
  if (!folder.is_absolute()) return fail(std::string(not_absolute));
  return resolved_folder(folder);
}

std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder, error);
  // `error` stays clear for an absolute folder; if making it absolute failed, the path is resolved
  // as given.
  return platform::resolved_path(error ? folder : absolute);
}

}  // namespace velmoran
