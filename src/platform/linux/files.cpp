#include "platform/files.hpp"

#include "platform/read_file.hpp"
#include "platform/linux/entry_stat.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace velmoran::platform {

namespace {

std::unexpected<int> last_error() { return std::unexpected(errno); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Forces a folder's entries to disk. Not every file system supports it on folders; the rename
// has happened either way, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  const UniqueHandle handle(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (handle) ::fsync(handle.get());
}

}  // namespace

std::expected<std::string, int> read_rest(int fd, std::uint64_t limit, std::uint64_t expected) {
  // One byte more than the file said, so that the read finding its end needs no more room; a
  // file that tells no size (those of /proc) or that grows gets more as it fills what it has.
  std::uint64_t room = std::min(limit, expected > 0 ? expected + 1 : std::uint64_t{4096});
  std::string out;
  for (;;) {
    int error = 0;
    bool at_end = false;
    const std::size_t filled = out.size();
    out.resize_and_overwrite(static_cast<std::size_t>(room), [&](char* data, std::size_t size) {
      std::size_t at = filled;
      while (at < size) {
        const ssize_t got = ::read(fd, data + at, size - at);
        if (got < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        at += static_cast<std::size_t>(got);
      }
      return at;
    });
    if (error != 0) return std::unexpected(error);
    if (at_end || out.size() >= limit) return out;
    room = std::min(limit, room * 2);
  }
}

std::expected<std::string, int> read_whole_open_file(int fd, std::uint64_t size, std::uint64_t max_bytes) {
  if (size > max_bytes) return std::unexpected(EFBIG);
  // A file that grows while it is read is still cut off one byte past the bound.
  auto bytes = read_rest(fd, max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1, size);
  if (bytes && bytes->size() > max_bytes) return std::unexpected(EFBIG);
  return bytes;
}

std::expected<OutputFile, int> OutputFile::create_new(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

std::expected<OutputFile, int> OutputFile::open_append(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

std::expected<OutputFile, int> OutputFile::open_truncate(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

std::expected<OutputFile, int> OutputFile::open_to_continue(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return last_error();
  OutputFile file(fd);
  if (::lseek(fd, 0, SEEK_END) < 0) return last_error();
  return file;
}

std::expected<void, int> OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (written == 0) return std::unexpected(kWriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::size_t, int> OutputFile::copy_from(ReadFile& source, std::size_t size) {
  for (;;) {
    const ssize_t copied = ::copy_file_range(source.file_.get(), nullptr, file_.get(), nullptr, size, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied);
    if (errno != EINTR) return last_error();
  }
}

bool copy_unsupported(int error_number) {
  return error_number == EXDEV || error_number == EINVAL || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

std::expected<std::size_t, int> OutputFile::read_back(std::uint64_t offset, char* buffer, std::size_t size) const {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::pread(file_.get(), buffer + filled, size - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

void OutputFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(file_.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<void, int> OutputFile::sync() {
  if (::fsync(file_.get()) != 0) return last_error();
  return {};
}

std::optional<FileIdentity> OutputFile::identity() const {
  auto identity = read_open_file_identity(file_.get());
  if (identity) volume_ = identity->volume;
  return identity;
}

std::expected<void, int> OutputFile::close() {
  if (const int error = file_.close(); error != 0) return std::unexpected(error);
  return {};
}

std::expected<void, int> replace_by_rename(const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return last_error();
  sync_folder(target.parent_path());
  return {};
}

std::expected<void, int> move_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return last_error();
  return {};
}

bool replace_refused_for_good(int error_number, const std::filesystem::path&) {
  // Nothing holds a file against a rename here; these come from permissions, the immutable
  // attribute and read-only mounts, none of which changes by itself.
  return error_number == EPERM || error_number == EACCES || error_number == EROFS;
}

namespace {

// The file system an open file lies on, numbered as FileIdentity numbers its volume; asked once,
// since an open file never leaves it.
std::expected<std::uint64_t, int> volume_of(const UniqueHandle& file, std::optional<std::uint64_t>& known) {
  if (!known) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return last_error();
    known = (static_cast<std::uint64_t>(major(info.st_dev)) << 32) | minor(info.st_dev);
  }
  return *known;
}

}  // namespace

std::expected<void, int> sync_files(const std::vector<const OutputFile*>& files) {
  // syncfs writes out everything of a file system, file contents and folder entries alike, and
  // reports an error of any of its files met since the handle it is given was opened: once per
  // file system, not once per file.
  std::vector<std::uint64_t> done;
  for (const OutputFile* file : files) {
    auto volume = volume_of(file->file_, file->volume_);
    if (!volume) return std::unexpected(volume.error());
    if (std::find(done.begin(), done.end(), *volume) != done.end()) continue;
    if (::syncfs(file->file_.get()) != 0) return last_error();
    done.push_back(*volume);
  }
  return {};
}

std::expected<void, int> FlushGroup::add(OutputFile file) {
  ++taken_;
  // One opened earlier on its file system is kept already: its syncfs covers this file.
  if (auto volume = volume_of(file.file_, file.volume_)) {
    for (const OutputFile& kept : kept_) {
      if (kept.volume_ == *volume) return file.close();
    }
  }
  // Kept also when its file system is unknown: the flush asks again and tells the failure.
  kept_.push_back(std::move(file));
  return {};
}

std::expected<void, int> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

namespace {

std::unexpected<int> refusal_of(const struct stat& info) {
  return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
}

// A regular file under `path`, opened for reading, with what fstat says of it. Anything else is
// refused before it is opened, so no device is opened at all; and since an entry can be swapped
// in between, the open itself never waits (a pipe without a writer, a device) and takes no
// terminal, and the handle it gives is judged again.
std::expected<UniqueHandle, int> open_regular_file(const std::filesystem::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return refusal_of(info);
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_error();
  UniqueHandle file(fd);
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return refusal_of(info);
  return file;
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat info {};
  auto file = open_regular_file(path, info);
  if (!file) return std::unexpected(file.error());
  return read_whole_open_file(file->get(), static_cast<std::uint64_t>(info.st_size), max_bytes);
}

std::expected<FileTail, int> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat info {};
  auto opened = open_regular_file(path, info);
  if (!opened) return std::unexpected(opened.error());
  const UniqueHandle& file = *opened;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = length < max_bytes ? 0 : length - max_bytes;
  if (::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0) return last_error();
  auto bytes = read_rest(file.get(), max_bytes, length - start);
  if (!bytes) return std::unexpected(bytes.error());
  return FileTail{std::move(*bytes), length};
}

bool is_no_such_file(int error_number) { return error_number == ENOENT; }

int no_such_file_error() { return ENOENT; }

int folder_as_file_error() { return EISDIR; }

int not_a_file_error() { return EINVAL; }

int file_too_large_error() { return EFBIG; }

std::filesystem::path resolved_path(const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  if (!normal.is_absolute()) return normal;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(normal, error);
  return error ? normal : resolved;
}

}  // namespace velmoran::platform
