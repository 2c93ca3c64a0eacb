#pragma once
// Opening files on Windows the way every reader here does: other programs keep full access.
#include <windows.h>

#include <expected>
#include <filesystem>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// Read, write and delete sharing: an open file never stops another program.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An existing file or folder opened for reading with full sharing, with extra flags
// (FILE_FLAG_OPEN_REPARSE_POINT to not follow a link); fails with the system's error number.
std::expected<UniqueHandle, int> open_for_reading(const std::filesystem::path& path, DWORD flags);

// The same with only the right to read attributes, which also opens folders.
std::expected<UniqueHandle, int> open_for_attributes(const std::filesystem::path& path, DWORD flags);

}  // namespace velmoran::platform
