#pragma once
// Which locales a client folder holds and which one its client runs in. Nothing here fails: a
// file or folder that cannot be read counts as absent. Codes are always the canonical ones.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmoran {

class PathSpellings;

// Each of these finds the folder's places through a pass's PathSpellings when it is given one:
// a look at a folder that the pass has listed already costs no new listing (an inspection asks
// all of them of a client whose locale folder holds a thousand files). Without one, each call
// lists what it needs anew.

// The raw value of the first `SET locale` line of WTF/Config.wtf, quotes stripped.
std::optional<std::string> read_config_wtf_locale(const std::filesystem::path& game_folder);
std::optional<std::string> read_config_wtf_locale(PathSpellings& spellings, const std::filesystem::path& game_folder);

// Codes whose locale archive L/locale-L.MPQ lies in the given Data folder.
std::vector<std::string> installed_locales(const std::filesystem::path& data_folder);
std::vector<std::string> installed_locales(PathSpellings& spellings, const std::filesystem::path& data_folder);

// Codes that have a locale folder Data/L.
std::vector<std::string> locale_folders(const std::filesystem::path& game_folder);
std::vector<std::string> locale_folders(PathSpellings& spellings, const std::filesystem::path& game_folder);

// The folder's client locale: the settings file's locale when the folder backs it up, else the
// installed or present locale data.
std::optional<std::string> detect_client_locale(const std::filesystem::path& game_folder);
std::optional<std::string> detect_client_locale(PathSpellings& spellings, const std::filesystem::path& game_folder);

// A locale for work that needs one even in a folder without locale data.
std::string preferred_client_locale(const std::filesystem::path& game_folder);
std::string preferred_client_locale(PathSpellings& spellings, const std::filesystem::path& game_folder);

}  // namespace velmoran
