/*
 * Normalises a listed path, then derives its lower-case key from the normalised text, so differing
 * spellings of one path agree.
 */
#include "game_folder/hosted_path.hpp"

#include "base/ascii_case.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {

Result<HostedPath> HostedPath::parse(std::string_view listed) {
  auto relative = normalize_manifest_path(listed);
  if (!relative) return fail(relative.error());
  std::string key = ascii_lower(*relative);
  return HostedPath(std::move(*relative), std::move(key));
}

}  // namespace velmoran
