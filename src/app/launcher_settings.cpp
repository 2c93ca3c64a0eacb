/*
 * Reads, checks, patches and resets the launcher settings record, turning each failure into a
 * message the player can act on. Reads and patches both go through read_settings_file, so a patch
 * starts from settings that have already passed the checks. The functions that take the settings
 * lock call helpers that do not take it, which keeps one call from asking for it twice. Changing
 * the game folder from the page and resetting the file also register an operation, and a refusal
 * there ends the call before anything is written.
 */
#include "app/launcher_settings.hpp"

#include <cmath>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/records_json.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsUnavailable =
    "Launcher settings are unavailable. Restart the launcher and try again.";

// Both ends are allowed: 0 and 10000 pass, while -1, 10000.5, NaN and infinity fail.
bool speed_limit_in_range(double limit) { return std::isfinite(limit) && limit >= 0.0 && limit <= 10000.0; }

// Resolving the folder also creates it when missing, so a later atomic write finds the folder it
// needs.
Result<fs::path> settings_path(App& app) {
  auto folder = resolve_app_data_dir(app);
  if (!folder) return fail(folder.error());
  return *folder / kSettingsFileName;
}

// The read-modify-write of update_settings_file, for a caller that already holds the lock.
Result<LauncherSettings> apply_patch_locked(const fs::path& path, const LauncherSettingsPatch& patch) {
  // A file that cannot be read or fails its checks stops the patch here, so it is never
  // overwritten with defaults plus one change.
  auto settings = read_settings_file(path);
  if (!settings) return settings;
  // The outer optional says whether to change the folder, the inner one what to: an inner none or
  // blank text clears it.
  if (patch.game_directory) settings->game_directory = normalize_game_directory(*patch.game_directory);
  if (patch.clear_cache_on_launch) settings->clear_cache_on_launch = *patch.clear_cache_on_launch;
  if (patch.download_speed_limit_mbps) {
    // Refusing here, before the write, drops the whole patch: a new folder sent with a limit of
    // 10001 is not stored either.
    if (!speed_limit_in_range(*patch.download_speed_limit_mbps)) {
      return fail("Enter a download speed limit between 0 and 10000 MB/s.");
    }
    settings->download_speed_limit_mbps = *patch.download_speed_limit_mbps;
  }
  if (auto written = write_file_atomically(path, settings_file_text(*settings)); !written) {
    return fail(written.error());
  }
  return settings;
}

}  // namespace

std::optional<std::string> normalize_game_directory(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*folder);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<LauncherSettings> read_settings_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path, kLauncherSettingsReadLimit);
  if (!bytes) {
    // No file yet is the normal first start, not an error.
    if (platform::is_no_such_file(bytes.error())) return LauncherSettings{};
    // Access cannot help a file that size: only a reset can.
    if (bytes.error() == platform::file_too_large_error()) {
      return fail("Launcher settings at " + path_text(path) + " are invalid: " +
                  platform::whole_file_error_text(bytes.error(), kLauncherSettingsReadLimit) +
                  ". Reset launcher settings to configure the launcher again.");
    }
    return fail("Could not read launcher settings at " + path_text(path) + ": " + os_error_text(bytes.error()) +
                ". Restore access to the file and try again.");
  }
  auto settings = decode_launcher_settings_file(*bytes);
  if (!settings) {
    return fail("Launcher settings at " + path_text(path) + " are invalid: " + settings.error().message +
                ". Reset launcher settings to configure the launcher again.");
  }
  // Text edited by hand gets the same form as a patched folder; only the returned record changes,
  // not the file.
  settings->game_directory = normalize_game_directory(settings->game_directory);
  if (!speed_limit_in_range(settings->download_speed_limit_mbps)) {
    return fail("The saved download speed limit is invalid. Reset launcher settings to configure the launcher again.");
  }
  return settings;
}

Result<LauncherSettings> read_launcher_settings(App& app) {
  auto held = app.settings_lock.lock();
  if (!held) return fail(std::string(kSettingsUnavailable));
  auto path = settings_path(app);
  if (!path) return fail(path.error());
  return read_settings_file(*path);
}

Result<LauncherSettings> update_settings_file(App& app, const fs::path& path, const LauncherSettingsPatch& patch) {
  // Held until the write has ended, so two patches at once cannot both start from the same old
  // file and lose one change.
  auto held = app.settings_lock.lock();
  if (!held) return fail(std::string(kSettingsUnavailable));
  return apply_patch_locked(path, patch);
}

Result<LauncherSettings> store_game_directory(App& app, std::string_view folder) {
  auto path = settings_path(app);
  if (!path) return fail(path.error());
  LauncherSettingsPatch patch;
  patch.game_directory = std::optional<std::string>(std::string(folder));
  return update_settings_file(app, *path, patch);
}

Result<LauncherSettings> load_launcher_settings(App& app) { return read_launcher_settings(app); }

Result<LauncherSettings> save_launcher_settings(App& app, const LauncherSettingsPatch& patch) {
  // Declared outside the branch so that the operation lasts until the settings are written, not
  // just to the end of the if.
  std::optional<OperationGuard> guard;
  if (patch.game_directory) {
    auto begun = begin_operation(app, "Change game folder", std::nullopt);
    if (!begun) return fail(begun.error());
    guard.emplace(std::move(*begun));
  }
  auto path = settings_path(app);
  if (!path) return fail(path.error());
  return update_settings_file(app, *path, patch);
}

Result<LauncherSettings> recover_launcher_settings(App& app) {
  auto held = app.settings_lock.lock();
  if (!held) return fail(std::string(kSettingsUnavailable));
  auto path = settings_path(app);
  if (!path) return fail(path.error());
  // Settings that read well are returned untouched and no operation begins, so a needless reset
  // loses nothing.
  if (auto current = read_settings_file(*path)) return current;
  auto guard = begin_operation(app, "Reset launcher settings", std::nullopt);
  if (!guard) return fail(guard.error());
  const LauncherSettings defaults;
  // Written directly because the lock is already held here; update_settings_file would take it
  // again and would also fail on the unreadable file.
  if (auto written = write_file_atomically(*path, settings_file_text(defaults)); !written) {
    return fail(written.error());
  }
  return defaults;
}

}  // namespace velmoran
