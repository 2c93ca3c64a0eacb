#include "game_folder/working_names.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/data_folder.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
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

// What the launcher uses a path for, when it is one of its own names at a fixed place.
std::optional<std::string> own_use(std::string_view key) {
  // Made once: a list of thousands of files asks this of every path.
  static const std::string journal = ascii_lower(kSetupJournalName);
  static const std::string move_record = ascii_lower(kMoveRecordName);
  static const std::string record_prefix = ascii_lower(kSetupRecordTemporaryPrefix);
  static const std::string probe_prefix = ascii_lower(kWriteProbePrefix);
  static const std::string config = ascii_lower(CONFIG_WTF_PATH);
  static const std::string config_folder = config.substr(0, config.rfind('/') + 1);
  if (key == journal) return "to mark a setup that has not finished";
  if (key == move_record) return "while it moves a file on a drive that takes two steps for it";
  if (is_numbered_temporary(key, record_prefix)) return "while it saves the record of a setup";
  if (is_numbered_temporary(key, probe_prefix)) return "to test that the game folder can be written";
  // The game's settings file is replaced through write_file_atomically's
  // ".Config.wtf.{decimal number}.tmp" in its own folder.
  if (key.starts_with(config_folder) && key.find('/', config_folder.size()) == std::string_view::npos &&
      is_temporary_name_for(utf8_path(config.substr(config_folder.size())), utf8_path(key.substr(config_folder.size())))) {
    return "while it saves the game's settings in " + std::string(CONFIG_WTF_PATH);
  }
  return std::nullopt;
}

}  // namespace

Status check_no_working_names(const std::vector<std::string>& relative_paths) {
  // The key of a working name is the listed path's key with the same letters added: each path's
  // key is made once, not once per name the launcher could give it.
  std::vector<std::string> keys;
  keys.reserve(relative_paths.size());
  std::unordered_map<std::string_view, std::size_t> listed;
  listed.reserve(relative_paths.size());
  for (const std::string& path : relative_paths) keys.push_back(relative_path_key_text(path));
  for (std::size_t i = 0; i < keys.size(); ++i) listed.emplace(keys[i], i);
  static const std::string download_suffix = ascii_lower(kDownloadPartSuffix);
  static const std::string clone_prefix = ascii_lower(kClonePartPrefix);
  static const std::string clone_suffix = ascii_lower(kClonePartSuffix);
  // The two working names of each path, made in buffers that keep their room from path to path.
  std::string downloaded;
  std::string copied;
  for (std::size_t i = 0; i < relative_paths.size(); ++i) {
    const std::string& path = relative_paths[i];
    const std::string& key = keys[i];
    if (const auto use = own_use(key)) {
      return fail("The update server lists " + path + ", a name the launcher uses " + *use +
                  "; the update service must rename that file before these files can be installed.");
    }
    const std::size_t name_at = key.rfind('/') + 1;  // 0 without a folder
    downloaded.assign(key).append(download_suffix);
    copied.assign(key, 0, name_at).append(clone_prefix).append(key, name_at).append(clone_suffix);
    const std::pair<std::string_view, std::string_view> working[] = {{downloaded, "downloads"}, {copied, "copies"}};
    for (const auto& [other, verb] : working) {
      const auto found = listed.find(other);
      if (found == listed.end()) continue;
      const std::string& named = relative_paths[found->second];
      return fail("The update server lists both " + path + " and " + named + ", but the launcher " + std::string(verb) +
                  " " + path + " into " + named + " before it puts it in place" + std::string(kRename));
    }
  }
  return {};
}

}  // namespace velmoran
