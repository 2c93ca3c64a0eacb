#pragma once
// The few file operations whose exact system behaviour the state files depend on: creating a
// file that must not exist yet, forcing it to disk, replacing a file by rename, appending, and
// reading a file or its end. Errors are operating-system error numbers (see os_error_text).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {

class ReadFile;
class OpenFolder;

// Error number given when the system accepted no byte of a write (reported as
// "failed to write whole buffer" rather than as a system error).
inline constexpr int kWriteZero = -1;
// Error number given when a folder held open refuses a change because it no longer lies where it
// was found (it, or a folder above it, was moved or replaced since).
inline constexpr int kFolderMoved = -2;
// Error number given by a move that must never replace a file where the file system could make
// it only in two steps, and the caller did not allow them (OpenFolder::move_without_replacing).
inline constexpr int kTwoStepsNeeded = -3;

// The message text of an error number of these functions: os_error_text, or our own words for
// kWriteZero and kFolderMoved.
std::string file_error_text(int error_number);

class OutputFile {
 public:
  // A new file for writing (and reading back what was written); fails (EEXIST) when anything of
  // that name exists.
  static std::expected<OutputFile, int> create_new(const std::filesystem::path& path);
  // An existing or new file whose writes all go to its end.
  static std::expected<OutputFile, int> open_append(const std::filesystem::path& path);
  // An existing or new file, emptied first, for writing and reading back.
  static std::expected<OutputFile, int> open_truncate(const std::filesystem::path& path);
  // An existing or new file, for writing on from its end and reading back; unlike open_append,
  // copy_from can write into it.
  static std::expected<OutputFile, int> open_to_continue(const std::filesystem::path& path);


  // Writes every byte, repeating interrupted and partial writes.
  std::expected<void, int> write_all(std::string_view bytes);
  // Appends up to `size` bytes read from `source` at its position, copied inside the system
  // without passing through this process; 0 at the end of the source. Fails with an error for
  // which copy_unsupported holds when the system cannot copy between these two files.
  std::expected<std::size_t, int> copy_from(ReadFile& source, std::size_t size);
  // Fills `buffer` with `size` bytes of this file from `offset` (fewer only at its end).
  std::expected<std::size_t, int> read_back(std::uint64_t offset, char* buffer, std::size_t size) const;
  // Forces the file's contents to the disk.
  std::expected<void, int> sync();
  // What the open file is and when it was last written, whatever name it has now.
  std::optional<FileIdentity> identity() const;
  // Starts writing these bytes to the disk without waiting for them, so that a long copy keeps
  // the disk busy and its final sync has little left to do. Best effort.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  std::expected<void, int> close();

 private:
  friend std::expected<void, int> sync_files(const std::vector<const OutputFile*>& files);
  friend class FlushGroup;
  friend class OpenFolder;
  explicit OutputFile(NativeHandle handle) : file_(handle) {}
  UniqueHandle file_;
  // The file system the file lies on, once identity has asked: an open file never leaves it, so
  // sync_files need not ask again.
  mutable std::optional<std::uint64_t> volume_;
};

// Whether an error of copy_from means only that these files cannot be copied that way (another
// file system, or one that does not offer it), so that reading and writing is the way instead.
bool copy_unsupported(int error_number);

// Moves `source` over `target` in one step (an existing target is replaced) and forces the
// folder entry to disk. Both must be on one file system.
std::expected<void, int> replace_by_rename(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// The same move, with the folder entry left to a later sync_files of the moved file.
std::expected<void, int> move_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether a failed replace_by_rename or move_replacing onto `target` is the system's lasting
// refusal of the change: no permission, an immutable or read-only target, a read-only file
// system. Trying again cannot help until someone changes that. Every other failure, first of all
// a target that another program holds (a sharing or lock violation on Windows), may clear up in
// a moment. Looked at right after the failure, since on Windows the target's attributes decide.
bool replace_refused_for_good(int error_number, const std::filesystem::path& target);

// Forces the contents of every listed file, and the folder entries of the moves made so far on
// their file systems, to the disk: one flush for a group of small files instead of one each.
std::expected<void, int> sync_files(const std::vector<const OutputFile*>& files);

// Written files that reach the disk with one flush later (as sync_files flushes them: their
// contents, and the folder entries of the moves made on their file systems until then). It keeps
// open only what that flush needs and closes the rest as it takes them, so a group of thousands
// of small files need not hold thousands of files open: where the system flushes a whole file
// system at once, the first file it took on each (the files come in the order they were opened,
// so a write-back error of any later one is told to that file's handle too); where it flushes a
// file at a time, every file.
class FlushGroup {
 public:
  // Takes the file; the error of closing it now, when it is not kept.
  std::expected<void, int> add(OutputFile file);
  // The files taken since the last flush, and how many of them it holds open.
  std::size_t size() const { return taken_; }
  std::size_t open_files() const { return kept_.size(); }
  // Forces every file taken to the disk, then closes those it kept; the flush's error before a
  // close's. Empty afterwards, whatever the outcome.
  std::expected<void, int> flush();

 private:
  std::vector<OutputFile> kept_;
  std::size_t taken_ = 0;
};

std::expected<void, int> remove_file(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes` bytes, read in one piece. The bound
// is the caller's, for the kind of file it reads: far above what such a file ever holds, far
// below what would exhaust the launcher's memory. Whatever else lies under the name is refused
// without a read and without waiting on it: a folder (folder_as_file_error), a pipe, a device or
// a socket (not_a_file_error), a longer file (file_too_large_error), also one that grows past the
// bound while it is read. OpenFolder::read_file reads by the same rule.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The detail of a failed whole-file read for a message: file_error_text, or for a file past the
// bound "the file is larger than {bound}, more than a file of its kind holds".
std::string whole_file_error_text(int error_number, std::uint64_t max_bytes);

// The last `max_bytes` bytes of a regular file (all of it when shorter), with the length the file
// had when it was opened; anything else under the name is refused as read_whole_file refuses it.
struct FileTail {
  std::string bytes;
  std::uint64_t length = 0;
};
std::expected<FileTail, int> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// The error number of "no such file or directory".
bool is_no_such_file(int error_number);

// The error numbers of two states that a caller finds by a query rather than by a failed call,
// so that its message words them as the system words that failure: nothing of that name
// (ENOENT; ERROR_FILE_NOT_FOUND on Windows), and a folder where a file is wanted (EISDIR; on
// Windows ERROR_ACCESS_DENIED, which opening a folder as a file gives).
int no_such_file_error();
int folder_as_file_error();
// The same for what read_whole_file refuses: an entry that is neither a file nor a folder (EINVAL;
// ERROR_INVALID_FUNCTION), and a file longer than it takes (EFBIG; ERROR_FILE_TOO_LARGE).
int not_a_file_error();
int file_too_large_error();

// The absolute `path` as the system resolves it: lexically normal first (a ".." takes away the
// name before it, as the path reads), then with every link or junction on the way followed as
// far as the path exists, the rest appended as spelled. The lexically normal path where the
// system cannot tell (a folder on the way that cannot be looked at, a path that is not absolute).
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace velmoran::platform
