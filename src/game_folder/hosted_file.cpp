/*
 * Turns a listed download entry into a HostedFile, or into the first refusal met. Both parse
 * overloads share the digest and source checks, and differ in whether the path is parsed here or
 * handed in.
 */
#include "game_folder/hosted_file.hpp"

#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {

namespace {

// The checks before the path's, in their order; the digest when they pass.
Result<std::string_view> checked_digest(const FileToDownload& entry) {
  // A view into entry.hash, so the entry must outlive it; the constructor makes the lasting copy.
  const std::string_view digest = trim_unicode_space(entry.hash);
  if (!is_sha256_hex(digest)) return fail("Missing or invalid SHA-256 hash for " + entry.path);
  if (entry.source != kGameFilesSource && entry.source != kUpdatesSource) {
    return fail("Invalid download source for " + entry.path);
  }
  return digest;
}

}  // namespace

// The key reads path_, not the moved-from parameter, which relies on path_ being declared before
// download_key_.
HostedFile::HostedFile(FileToDownload listed, HostedPath path, std::string_view digest)
    : listed_(std::move(listed)), path_(std::move(path)), download_key_(unicode_lower(path_.relative())), digest_(digest) {}

Result<HostedFile> HostedFile::parse(const FileToDownload& entry) {
  auto digest = checked_digest(entry);
  if (!digest) return fail(digest.error());
  auto path = HostedPath::parse(entry.path);
  if (!path) return fail(path.error());
  return HostedFile(entry, std::move(*path), *digest);
}

Result<HostedFile> HostedFile::parse(const FileToDownload& entry, HostedPath path) {
  auto digest = checked_digest(entry);
  if (!digest) return fail(digest.error());
  return HostedFile(entry, std::move(path), *digest);
}

}  // namespace velmoran
