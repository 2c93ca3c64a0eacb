/*
 * Opens files for reading and reports their modification time, identity and contents, with
 * failures returned as errno values. Both ways of opening go through one helper and differ only in
 * whether a link as the last path component is refused. Afterwards status and read work on the
 * held descriptor, so they speak of the file that was opened even if its name now leads elsewhere.
 */
#include "platform/read_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/entry_stat.hpp"

namespace velmoran::platform {
namespace {


std::expected<int, int> open_reading(const std::filesystem::path& path, int extra_flags) {
  int fd;
  do {
    // O_NOCTTY keeps a terminal device under this name from becoming the process's controlling
    // terminal.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  // Non-blocking only for the open itself (a pipe in a file's place must not hold us up).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

std::expected<FileTime, int> read_modified_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::expected<ReadFile, int> ReadFile::open_without_following(const std::filesystem::path& path) {
  auto fd = open_reading(path, O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd);
}

std::expected<ReadFile, int> ReadFile::open(const std::filesystem::path& path) {
  auto fd = open_reading(path, 0);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd);
}

std::expected<ReadFile::Status, int> ReadFile::status() const {
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return std::unexpected(errno);
  return Status{entry_identity_of(info, file_.get(), "", false),
                FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)}};
}

// Loops because one read may return less than asked for, so a count below size means the end of
// the file. With size 10, reads of 6 and 4 give 10, while 6 and then 0 give 6. An error after some
// bytes returns the error, not the count.
std::expected<std::size_t, int> ReadFile::read(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(file_.get(), buffer + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace velmoran::platform
