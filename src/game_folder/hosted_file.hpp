#pragma once
// A hosted download entry checked once: a HostedFile exists only for an entry with a SHA-256
// digest, a known source and a relative path that stays inside the game folder, so the steps
// after the check (space, verified-in-place, fetch, publish) take it as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "game_folder/hosted_path.hpp"
#include "records/records.hpp"

namespace velmoran {

class HostedFile {
 public:
  // The checks and their messages in their order: "Missing or invalid SHA-256 hash for {path}",
  // "Invalid download source for {path}", then the refusal of normalize_manifest_path.
  static Result<HostedFile> parse(const FileToDownload& entry);
  // The same checks for an entry whose path was parsed before: `path` stands for entry.path.
  static Result<HostedFile> parse(const FileToDownload& entry, HostedPath path);

  // The entry as listed (its path, source, size and hash unchanged).
  const FileToDownload& listed() const { return listed_; }
  const HostedPath& path() const { return path_; }
  // Normalised, "/"-separated, listed case: names the file everywhere after the check.
  const std::string& relative() const { return path_.relative(); }
  // unicode_lower(relative()): the key under which two entries of one download list are the
  // same file (Windows folds more than ASCII when it opens a file).
  const std::string& download_key() const { return download_key_; }
  // The listed hash without the surrounding space: 64 hex digits, listed case.
  const std::string& digest() const { return digest_; }
  const std::string& source() const { return listed_.source; }
  std::uint64_t size() const { return listed_.size; }

  bool operator==(const HostedFile&) const = default;

 private:
  HostedFile(FileToDownload listed, HostedPath path, std::string_view digest);

  FileToDownload listed_;
  HostedPath path_;
  std::string download_key_;
  std::string digest_;
};

}  // namespace velmoran
