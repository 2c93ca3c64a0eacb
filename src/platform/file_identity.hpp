#pragma once
// What the file system tells about one file without reading its content: its identity on the
// volume, its size and its times. The verification cache uses it to recognise a file it has
// hashed before; a difference in any value means the file may have changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// A point in time as the file system stores it: seconds since 1970-01-01 UTC (negative before)
// and the nanoseconds within that second (0 to 999,999,999).
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

struct FileIdentity {
  bool is_directory = false;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;  // the last change of content or metadata
  // The creation (birth) time; none where the file system does not keep one.
  std::optional<FileTime> created;
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
  // Whether file_index and changed stay the file's own once it leaves the system's cache
  // (FileSystemRules::lasting_numbers): where not, they tell a file apart only while it is held.
  bool lasting_numbers = true;
};

// Queries the file by its path (a link is followed to its target) without opening it. None when
// it cannot be queried.
std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path);

// The same of a file this process holds open, whatever name it has now.
std::optional<FileIdentity> read_open_file_identity(NativeHandle file);

enum class PathKind { Missing, RegularFile, Directory, Other };

// The metadata of a path, links followed. Missing when the path or a folder on its way does not
// exist; any other failure gives the operating-system error number.
struct PathMetadata {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;
};
std::expected<PathMetadata, int> read_path_metadata(const std::filesystem::path& path);

// Both of the above from one query of the path: a check that needs the kind, the size and the
// identity of many files asks the system once per file.
struct PathStatus {
  std::expected<PathMetadata, int> metadata;
  std::optional<FileIdentity> identity;
};
PathStatus read_path_status(const std::filesystem::path& path);

}  // namespace velmoran::platform
