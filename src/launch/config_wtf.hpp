#pragma once
// Sets one setting of the game's Config.wtf in place. The file is edited as bytes, not decoded
// text, so its encoding, byte order mark, line endings, comments and unknown lines stay exactly
// as they were; only the lines of the one setting change.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"

namespace velmoran {

inline constexpr std::string_view kUnsupportedConfigEncoding =
    "Config.wtf uses an unsupported encoding. The original file was kept unchanged. Save it as UTF-8 or the "
    "game's original text encoding before launching.";

// True when a value can be written between quotation marks as it is: no quotation mark and no
// control character (C0, DEL or C1).
bool is_writable_config_value(std::string_view value);

// The new contents with every setting line of `key` replaced by `SET key "value"` (or the line
// added); none when the contents already hold exactly that. Fails with the encoding message for
// UTF-16 or any zero byte.
Result<std::optional<std::string>> edit_config_wtf(std::string_view contents, std::string_view key,
                                                   std::string_view value);

// Reads the game folder's Config.wtf where it lies under any letter case (missing counts as
// empty), edits it and replaces it atomically when it changed, both inside its held and judged
// WTF folder, which must still lie under its name when it is written; a missing WTF folder is
// made. Only a regular file is read, never a link or a pipe at its name. `what` names the setting in messages ("the Velmoran
// realm").
Status set_config_wtf_value(const std::filesystem::path& game_folder, std::string_view key, std::string_view value,
                            std::string_view what);
// The same inside the folders `held` holds for the game folder (those it has judged already are
// not opened again).
Status set_config_wtf_value(HeldFolders& held, std::string_view key, std::string_view value, std::string_view what);

}  // namespace velmoran
