#pragma once
// A hosted download entry checked once: a HostedFile exists only for an entry with a SHA-256
// digest, a known source and a relative path that stays inside the game folder, so the steps
// after the check (space, verified-in-place, fetch, publish) take it as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

class HostedFile {
 public:
  // The checks and their messages in their order: "Missing or invalid SHA-256 hash for {path}",
  // "Invalid download source for {path}", then the refusal of normalize_manifest_path.
  static Result<HostedFile> parse(const FileToDownload& entry);

  // The entry as listed (its path, source, size and hash unchanged).
  const FileToDownload& listed() const { return listed_; }
  // Normalised, "/"-separated, listed case: names the file everywhere after the check.
  const std::string& relative() const { return relative_; }
  // unicode_lower(relative()): the key under which two entries are the same file.
  const std::string& key() const { return key_; }
  // The listed hash without the surrounding space: 64 hex digits, listed case.
  const std::string& digest() const { return digest_; }
  const std::string& source() const { return listed_.source; }
  std::uint64_t size() const { return listed_.size; }

  bool operator==(const HostedFile&) const = default;

 private:
  HostedFile(FileToDownload listed, std::string relative, std::string key, std::string digest)
      : listed_(std::move(listed)), relative_(std::move(relative)), key_(std::move(key)), digest_(std::move(digest)) {}

  FileToDownload listed_;
  std::string relative_;
  std::string key_;
  std::string digest_;
};

}  // namespace velmoran
