#include "game_folder/hosted_file.hpp"

#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {

Result<HostedFile> HostedFile::parse(const FileToDownload& entry) {
  const std::string_view digest = trim_unicode_space(entry.hash);
  if (!is_sha256_hex(digest)) return fail("Missing or invalid SHA-256 hash for " + entry.path);
  if (entry.source != kGameFilesSource && entry.source != kUpdatesSource) {
    return fail("Invalid download source for " + entry.path);
  }
  auto relative = normalize_manifest_path(entry.path);
  if (!relative) return fail(relative.error());
  std::string key = unicode_lower(*relative);
  return HostedFile(entry, std::move(*relative), std::move(key), std::string(digest));
}

}  // namespace velmoran
