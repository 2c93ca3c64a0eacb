/*
 * Looks a game folder up in a JSON map from the launcher's data folder. An entry stored under the
 * normalized folder key decides alone; failing that, the entries whose names normalize to that key
 * must all agree.
 */
#include "game_update/version_cache.hpp"

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/files.hpp"
#include "records/records_json.hpp"

namespace velmoran {

std::optional<std::string> read_cached_folder_version(App& app, const std::filesystem::path& game_folder) {
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return std::nullopt;
  const std::filesystem::path path = *data_dir / kVersionCacheFileName;
  // Nothing writes this file, so a file that cannot be taken stays so: each check that goes on
  // without it says why.
  const auto unused = [&](const std::string& why) {
    append_saved_data_log(app, {"The version cache " + path_text(path) + " was not used because " + why + "."});
    return std::nullopt;
  };
  auto bytes = platform::read_whole_file(path, kVersionCacheReadLimit);
  if (!bytes) {
    // A missing or empty file gives none without a log line; other read failures and undecodable
    // content are logged.
    if (platform::is_no_such_file(bytes.error())) return std::nullopt;
    return unused("it could not be read: " + platform::whole_file_error_text(bytes.error(), kVersionCacheReadLimit));
  }
  if (bytes->empty()) return std::nullopt;
  auto cache = decode_version_cache(*bytes);
  if (!cache) return unused("it is not a version cache: " + cache.error().message);

  const auto answer = [](std::string_view value) -> std::optional<std::string> {
    const std::string_view trimmed = trim_unicode_space(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  const std::string key = normalize_folder_key(game_folder);
  // A blank value here gives none at once, without consulting other spellings.
  if (auto exact = cache->find(key); exact != cache->end()) return answer(exact->second);

  // Values are compared trimmed: "1.2 " and "1.2" agree, while "1.2" and "1.3", or a blank in
  // either position, give none.
  std::optional<std::string_view> agreed;
  for (const auto& [name, value] : *cache) {
    if (normalize_folder_key_text(name) != key) continue;
    const std::string_view trimmed = trim_unicode_space(value);
    if (!agreed) {
      if (trimmed.empty()) return std::nullopt;
      agreed = trimmed;
    } else if (trimmed != *agreed) {
      return std::nullopt;
    }
  }
  if (!agreed) return std::nullopt;
  // Copied because the view points into the cache, which is destroyed on return.
  return std::string(*agreed);
}

}  // namespace velmoran
