#pragma once
// Where the current user's per-application data lives.
#include <expected>
#include <filesystem>
#include <string>

namespace velmoran::platform {

// The user's local data folder ($XDG_DATA_HOME, else ~/.local/share). Fails with the reason
// ("unknown path") when neither can be found.
std::expected<std::filesystem::path, std::string> user_local_data_dir();

}  // namespace velmoran::platform
