#include "game_folder/working_names.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/ascii_case.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {
namespace {

constexpr std::string_view kRename = "; the update service must rename one of them before these files can be installed.";

// Whether a lower-case name is "{prefix}{16 hexadecimal digits}.tmp".
bool is_numbered_temporary(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 16 + kWorkingTemporarySuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kWorkingTemporarySuffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), 16);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What the launcher uses a name directly in the game folder for, when it is one of its own.
std::optional<std::string_view> folder_use(std::string_view key) {
  if (key == ascii_lower(kSetupJournalName)) return "to mark a setup that has not finished";
  if (is_numbered_temporary(key, ascii_lower(kSetupRecordTemporaryPrefix))) return "while it saves the record of a setup";
  if (is_numbered_temporary(key, ascii_lower(kWriteProbePrefix))) return "to test that the game folder can be written";
  return std::nullopt;
}

}  // namespace

Status check_no_working_names(const std::vector<std::string>& relative_paths) {
  std::unordered_map<std::string, std::size_t> listed;
  for (std::size_t i = 0; i < relative_paths.size(); ++i) listed.emplace(relative_path_key_text(relative_paths[i]), i);
  for (const std::string& path : relative_paths) {
    const std::string key = relative_path_key_text(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      if (const auto use = folder_use(key)) {
        return fail("The update server lists " + path + ", a name the launcher uses " + std::string(*use) +
                    "; the update service must rename that file before these files can be installed.");
      }
    }
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::pair<std::string, std::string_view> working[] = {
        {path + std::string(kDownloadPartSuffix), "downloads"},
        {folder + std::string(kClonePartPrefix) + name + std::string(kClonePartSuffix), "copies"}};
    for (const auto& [other, verb] : working) {
      const auto found = listed.find(relative_path_key_text(other));
      if (found == listed.end()) continue;
      const std::string& named = relative_paths[found->second];
      return fail("The update server lists both " + path + " and " + named + ", but the launcher " + std::string(verb) +
                  " " + path + " into " + named + " before it puts it in place" + std::string(kRename));
    }
  }
  return {};
}

}  // namespace velmoran
