#pragma once
// Reading a file whose identity matters: the clone reads each source file through a handle that
// was opened without following a link and is then compared with what was listed, so a file
// swapped in between cannot redirect the copy. Errors are operating-system error numbers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// The entry itself (a link is reported as one, never followed).
std::expected<EntryIdentity, int> read_entry_identity(const std::filesystem::path& path);

// The same for a file this process holds open.
std::expected<EntryIdentity, int> read_open_identity(NativeHandle file);

// The last-write time of a path, links followed.
std::expected<FileTime, int> read_modified_time(const std::filesystem::path& path);

class OutputFile;
class PieceReader;

class ReadFile {
 public:
  // Refuses (ELOOP) when the name itself is a link; never waits on a pipe.
  static std::expected<ReadFile, int> open_without_following(const std::filesystem::path& path);
  // Follows links (for files inside a folder whose links were already guarded).
  static std::expected<ReadFile, int> open(const std::filesystem::path& path);

  // The open file's own identity, and its last-write time from the same query.
  struct Status {
    EntryIdentity identity;
    FileTime modified;
  };
  std::expected<Status, int> status() const;
  // What the open file is now (size, times, identity), whatever name it has; none when the
  // system does not answer.
  std::optional<FileIdentity> identity() const { return read_open_file_identity(file_.get()); }
  // Fills `buffer` up to `size` bytes, fewer only at the end of the file; 0 at the end.
  std::expected<std::size_t, int> read(char* buffer, std::size_t size);

 private:
  friend class OutputFile;
  friend class OpenFolder;
  friend class PieceReader;
  explicit ReadFile(NativeHandle handle) : file_(handle) {}
  UniqueHandle file_;
};

}  // namespace velmoran::platform
