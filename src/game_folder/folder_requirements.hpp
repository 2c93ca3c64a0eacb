#pragma once
// Guards of the commands that work on the configured game folder, each stricter than the one
// before; each gives the folder or the message the command fails with. Nothing is cached.
#include <filesystem>
#include <string>
#include <string_view>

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

// The folder a player chose for a command, as the command works with it: the text trimmed,
// refused with `not_absolute` unless it is absolute, then resolved once, where the command
// starts (resolved_folder). Every later step and guard of the command sees the real folder.
Result<std::filesystem::path> chosen_folder(std::string_view text, std::string_view not_absolute);

// A path given as a folder that names a file (links followed): the sentence that says so, "The
// destination is a file, not a folder: {}".
std::string file_not_folder_text(const std::filesystem::path& path);

// A path the player gave as a folder: nothing when it is a folder (links followed), the sentence of
// file_not_folder_text when a file lies there, else (nothing there, or nothing that can be looked
// at) `missing`.
Status require_folder(const std::filesystem::path& path, std::string missing);

// `folder` made absolute (from the working folder), lexically normal and with every link or
// junction on the way followed as far as it exists (platform::resolved_path): a game folder that
// is itself a link, or lies below one, or is typed with "..", is its real folder, while a link
// inside the game folder stays a link that the destination guard refuses.
std::filesystem::path resolved_folder(const std::filesystem::path& folder);

inline constexpr std::string_view kEnusOnlyMessage =
    "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client.";

}  // namespace velmoran
