#pragma once
// Opening files on Windows the way every reader here does (other programs keep full access), and
// deleting a file through a handle already open on it.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// Read, write and delete sharing: an open file never stops another program.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An existing file or folder opened for reading with full sharing, with extra flags
// (FILE_FLAG_OPEN_REPARSE_POINT to not follow a link); fails with the system's error number.
std::expected<UniqueHandle, int> open_for_reading(const std::filesystem::path& path, DWORD flags);

// The same with only the right to read attributes, which also opens folders.
std::expected<UniqueHandle, int> open_for_attributes(const std::filesystem::path& path, DWORD flags);

// Reads up to `limit` bytes from the file's position to its end, with room made at once for the
// `expected` bytes the file said it holds.
std::expected<std::string, int> read_rest(HANDLE file, std::uint64_t limit, std::uint64_t expected);

// The rule of every whole-file read, by path and inside a held folder: the file open as `file`
// read whole when it holds at most `max_bytes`, refused (ERROR_FILE_TOO_LARGE) without a read
// when it holds more, and refused when it grows past the bound meanwhile.
std::expected<std::string, int> read_whole_open_file(HANDLE file, std::uint64_t max_bytes);

// Deletes the file `file` is open on (read-only or not), which must carry DELETE,
// FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES access. The name goes at once where the file
// system can, or else when the last handle on the file closes.
std::expected<void, int> delete_open_file(HANDLE file);

}  // namespace velmoran::platform
