#pragma once
// What Windows tells about an open file: its attributes, identity and link count, and the kind
// of redirection when it is a reparse point.
#include <windows.h>

#include <cstdint>
#include <expected>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/read_file.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {

struct OpenFileInfo {
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD reparse_tag = 0;  // 0 when the file is no reparse point
  // Whether its volume's file numbers last (FileSystemRules::lasting_numbers).
  bool lasting_numbers = true;

  std::uint64_t size() const { return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow; }
  std::uint64_t file_index() const { return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow; }
  bool is_directory() const { return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A symbolic link; a folder junction (a mount point) is a redirected folder instead.
  bool is_symbolic_link() const { return reparse_tag == IO_REPARSE_TAG_SYMLINK; }
  bool is_mount_point() const { return reparse_tag == IO_REPARSE_TAG_MOUNT_POINT; }
  EntryType type() const;
  // The entry as read_own_entry reports it, and which file it is on its volume.
  EntryInfo entry() const;
  EntryIdentity identity() const;
};

std::expected<OpenFileInfo, int> query_open_file(HANDLE file);

// What read_path_status tells, from a file or folder opened for its attributes (or the error of
// that open): a name that is not there is Missing.
PathStatus path_status_of(const std::expected<UniqueHandle, int>& opened);

// Whether the file numbers of the volume with this serial number, which holds `file`, last;
// learnt once for each volume.
bool lasting_numbers_of_volume(HANDLE file, std::uint64_t serial);

}  // namespace velmoran::platform
