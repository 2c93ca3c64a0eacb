#pragma once
// A hosted relative path checked once: a HostedPath exists only for a path that stays inside the
// game folder, so the steps after the check take its normalised form as it is and can never be
// handed a path nobody looked at.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

class HostedPath {
 public:
  // The refusal of normalize_manifest_path, word for word.
  static Result<HostedPath> parse(std::string_view listed);

  // Normalised, "/"-separated, listed case.
  const std::string& relative() const { return relative_; }
  // ascii_lower(relative()): the file key under which the expected list and the folder's own
  // files meet.
  const std::string& key() const { return key_; }

  bool operator==(const HostedPath&) const = default;

 private:
  HostedPath(std::string relative, std::string key) : relative_(std::move(relative)), key_(std::move(key)) {}

  std::string relative_;
  std::string key_;
};

}  // namespace velmoran
