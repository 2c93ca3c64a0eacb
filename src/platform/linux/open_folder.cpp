#include "platform/open_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/entry_stat.hpp"

namespace velmoran::platform {
namespace {

int open_retrying(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<OpenFolder, int> OpenFolder::open(const std::filesystem::path& path) {
  // A path-only handle: it resolves names below it without needing the right to list the folder.
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return std::unexpected(errno);
  return OpenFolder(fd);
}

std::expected<OpenFolder, int> OpenFolder::open_folder(const std::filesystem::path& name) const {
  const int fd = open_retrying(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return OpenFolder(fd);
}

std::expected<EntryInfo, int> OpenFolder::own_entry() const { return query_own_entry(folder_.get(), "", AT_EMPTY_PATH); }

std::expected<EntryInfo, int> OpenFolder::entry(const std::filesystem::path& name) const {
  return query_own_entry(folder_.get(), name.c_str());
}

std::expected<LinkCount, LinkCountFailure> OpenFolder::count_file_links(const std::filesystem::path& name) const {
  return count_links_at(folder_.get(), name.c_str());
}

std::expected<OutputFile, int> OpenFolder::create_new(const std::filesystem::path& name) const {
  // O_EXCL never follows a link at the name: anything there makes the call fail.
  const int fd = open_retrying(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return std::unexpected(errno);
  return OutputFile(fd);
}

std::expected<void, int> OpenFolder::move_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                                    bool sync_now) const {
  if (::renameat(folder_.get(), from.c_str(), folder_.get(), to.c_str()) != 0) return std::unexpected(errno);
  // Not every file system forces a folder's entries to disk; the move has happened either way.
  if (sync_now) {
    const UniqueHandle readable(open_retrying(folder_.get(), ".", O_RDONLY | O_DIRECTORY));
    if (readable) ::fsync(readable.get());
  }
  return {};
}

std::expected<void, int> OpenFolder::remove(const std::filesystem::path& name) const {
  if (::unlinkat(folder_.get(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace velmoran::platform
