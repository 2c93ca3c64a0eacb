#pragma once
// What kind of device holds a folder: reading several files at once pays on storage without
// moving parts and costs seeks on a spinning disk.
#include <filesystem>
#include <string_view>

namespace velmoran::platform {

enum class StorageKind { Solid, Rotational, Unknown };

// Unknown when the folder cannot be queried or its device does not say (a network or virtual
// file system, a device the system has no entry for).
StorageKind storage_kind(const std::filesystem::path& folder);

// The answer from the text of the device's rotational flag ("0" or "1" and a line break).
StorageKind storage_kind_from_flag(std::string_view flag);

}  // namespace velmoran::platform
