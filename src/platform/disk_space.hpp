#pragma once
// Free space of the drive that holds a folder.
#include <cstdint>
#include <expected>
#include <filesystem>

namespace velmoran::platform {

// Bytes the calling user may still write on the file system of `folder`; fails with the
// operating-system error number.
std::expected<std::uint64_t, int> available_bytes(const std::filesystem::path& folder);

}  // namespace velmoran::platform
