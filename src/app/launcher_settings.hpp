#pragma once
// The player's launcher settings. launcher-settings.json in the data folder is the only copy:
// every read parses the file again and every change is a read-modify-write of the whole file
// under the settings lock, ending in an atomic replacement.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kSettingsFileName = "launcher-settings.json";
// The largest settings file read: a few hundred bytes hold every setting.
inline constexpr std::uint64_t kLauncherSettingsReadLimit = std::uint64_t{16} << 20;

// Trimmed of Unicode white space at both ends; blank text becomes none.
std::optional<std::string> normalize_game_directory(const std::optional<std::string>& folder);

// Reads and checks one settings file; defaults when it does not exist. Takes no lock.
Result<LauncherSettings> read_settings_file(const std::filesystem::path& path);

// The current settings, read under the settings lock.
Result<LauncherSettings> read_launcher_settings(App& app);

// Applies `patch` to the file at `path` under the settings lock; returns the settings written.
Result<LauncherSettings> update_settings_file(App& app, const std::filesystem::path& path,
                                              const LauncherSettingsPatch& patch);

// Stores `folder` (normalised) as gameDirectory, keeping the other settings. Starts no operation:
// its callers run inside their own.
Result<LauncherSettings> store_game_directory(App& app, std::string_view folder);

// The three page commands.
Result<LauncherSettings> load_launcher_settings(App& app);
Result<LauncherSettings> save_launcher_settings(App& app, const LauncherSettingsPatch& patch);
Result<LauncherSettings> recover_launcher_settings(App& app);

}  // namespace velmoran
