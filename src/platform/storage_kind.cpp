/*
 * Maps flag text to a storage kind, Unknown for empty or unexpected text.
 */
#include "platform/storage_kind.hpp"

namespace velmoran::platform {

StorageKind storage_kind_from_flag(std::string_view flag) {
  while (!flag.empty() && (flag.back() == '\n' || flag.back() == ' ')) flag.remove_suffix(1);
  // Only the end was trimmed: "1\n" gives Rotational, " 1" Unknown.
  if (flag == "0") return StorageKind::Solid;
  if (flag == "1") return StorageKind::Rotational;
  return StorageKind::Unknown;
}

}  // namespace velmoran::platform
