#pragma once
// Comparison keys of folder and file paths, and the check that turns a hosted relative path into
// a safe path inside the game folder. These follow the Windows path rules as pure text, so they
// give the same answer on every system and never touch a file.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

// Two paths name the same game folder exactly when their keys are equal: "\" read as "/", no
// trailing "/", full Unicode lower case, extended-length prefixes dropped. Links, "." and ".."
// are not resolved.
std::string normalize_folder_key(const std::filesystem::path& folder);
std::string normalize_folder_key_text(std::string_view folder);

// The key of a file inside a folder: its ordinary name components joined with "/" (drive,
// root, "." and ".." dropped), ASCII letters lower-cased.
std::string relative_path_key(const std::filesystem::path& relative);
// A relative path written with "/" between its parts, whatever the system's separator, each part
// as it is spelled.
std::string slash_separated(const std::filesystem::path& relative);
std::string relative_path_key_text(std::string_view relative);

// Full Unicode lower case of UTF-8 text (several characters may come from one, a final capital
// sigma becomes a final small sigma), independent of the user's language.
std::string unicode_lower(std::string_view text);

// A hosted relative path as a "/"-separated path inside the game folder, case kept; refuses
// anything that could leave the folder or that Windows would read as another file.
Result<std::string> normalize_manifest_path(std::string_view hosted_path);

// Whether a hosted path belongs to a client of `locale`: paths under a locale folder belong to
// that locale's clients only.
bool applies_to_locale(std::string_view hosted_path, std::string_view locale);

}  // namespace velmoran
