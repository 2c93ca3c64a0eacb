#pragma once
// version-cache.json: game-folder paths to game version texts, left by older records. The
// launcher only reads it, to let a folder without an installed-update record take the hosted
// version when the cache names exactly that version.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace velmoran {

inline constexpr std::string_view kVersionCacheFileName = "version-cache.json";
// The largest version cache read: one short line per game folder ever checked.
inline constexpr std::uint64_t kVersionCacheReadLimit = std::uint64_t{16} << 20;

// The trimmed version the cache holds for the folder. Never fails: a missing, unreadable or
// unusable file, a blank value and spellings of the folder that disagree all give none.
std::optional<std::string> read_cached_folder_version(App& app, const std::filesystem::path& game_folder);

}  // namespace velmoran
