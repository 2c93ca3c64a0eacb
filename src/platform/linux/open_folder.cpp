/*
 * Works on the entries of one folder through a held path-only descriptor, so names keep resolving
 * in that same folder after it is renamed or moved. The methods that create, move or remove
 * entries, and those that open a file's content, first ask `before_change` and hand its error
 * straight back. A new descriptor goes into an owning object before any further check, which lets
 * the early returns do without a close. Failures mostly travel as errno values inside
 * `std::expected`.
 */
#include "platform/open_folder.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/linux/entry_stat.hpp"

namespace velmoran::platform {
namespace {

// Returns a negative value with errno still set by the last attempt, so callers must read errno
// before calling anything else. `mode` matters only with O_CREAT and is cut down by the umask.
// O_CLOEXEC is added here so that programs started later do not inherit the descriptor.
int open_retrying(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One hook for the whole process, shared by `set_replacing_move_hook` and `move_replacing`; it
// starts out empty, which means nothing is called.
std::function<void()>& replacing_move_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// A link as the last component is followed here, unlike in `open_folder`. O_DIRECTORY makes
// anything but a folder fail with ENOTDIR.
std::expected<OpenFolder, int> OpenFolder::open(const std::filesystem::path& path) {
  // A path-only handle: it resolves names below it without needing the right to list the folder.
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return std::unexpected(errno);
  return OpenFolder(fd);
}

// O_NOFOLLOW guards only the last component: a link there fails, while links earlier in a longer
// `name` would still be followed.
std::expected<OpenFolder, int> OpenFolder::open_folder(const std::filesystem::path& name) const {
  const int fd = open_retrying(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return OpenFolder(fd);
}

// The empty name with AT_EMPTY_PATH asks about the held folder itself, not about anything inside
// it.
std::expected<EntryInfo, int> OpenFolder::own_entry() const { return query_own_entry(folder_.get(), "", AT_EMPTY_PATH); }

std::expected<std::filesystem::path, int> OpenFolder::current_path() const {
  // The kernel names an open file by where its entry lies now, folders above it included.
  char link[32];
  // The prefix is 14 characters and an int takes at most 11, so 32 bytes always hold the text and
  // its terminator.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder_.get());
  char target[PATH_MAX + 1];
  // `readlink` writes no terminator and cuts a long target without an error. A completely filled
  // buffer therefore counts as too long: with PATH_MAX at 4096, a target of 4096 bytes passes and
  // 4097 gives ENAMETOOLONG.
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(length) >= sizeof target) return std::unexpected(ENAMETOOLONG);
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
}

std::expected<EntryInfo, int> OpenFolder::entry(const std::filesystem::path& name) const {
  return query_own_entry(folder_.get(), name.c_str());
}

std::expected<LinkCount, LinkCountFailure> OpenFolder::count_file_links(const std::filesystem::path& name) const {
  return count_links_at(folder_.get(), name.c_str());
}

// Names come in the order the system lists them, unsorted, with subfolders and links among them.
// An error part-way discards what was gathered, so a caller never takes a partial list for a full
// one.
std::expected<std::vector<std::filesystem::path>, int> OpenFolder::names() const {
  // The held handle only resolves names; a listing needs the folder opened for reading, which
  // "." through the handle gives without walking any path again.
  const int fd = open_retrying(folder_.get(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(errno);
  // On success the listing owns `fd` and `closedir` closes it; on failure it is still ours to
  // close.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    // Saved first, because `close` may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::filesystem::path> names;
  int error = 0;
  for (;;) {
    // `readdir` returns null both at the end and on failure, and only errno tells them apart, so
    // it is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  if (error != 0) return std::unexpected(error);
  return names;
}

// The umask trims the mode: 0777 under a umask of 022 gives 0755. A name already taken fails with
// EEXIST.
std::expected<void, int> OpenFolder::make_folder(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  if (::mkdirat(folder_.get(), name.c_str(), 0777) != 0) return std::unexpected(errno);
  return {};
}

// Every reason `hold_file` can fail, such as a missing name, a link or a folder, becomes an empty
// result here.
std::optional<FileIdentity> OpenFolder::file_identity(const std::filesystem::path& name) const {
  auto held = hold_file(name);
  if (!held) return std::nullopt;
  return held->identity_when_held();
}

PathStatus OpenFolder::path_status(const std::filesystem::path& name) const {
  return path_status_at(folder_.get(), name.c_str());
}

std::expected<HeldFile, int> OpenFolder::hold_file(const std::filesystem::path& name) const {
  // The name itself: a link there is no file of this folder. A path-only handle needs no right to
  // the bytes and never waits on a pipe.
  const int fd = open_retrying(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  HeldFile held(fd);
  // One query tells what kind of entry it is and what the file is.
  struct statx info {};
  // Asks the descriptor, not the name, so the kind checked and the identity recorded belong to the
  // same file even if the name is given to another one meanwhile.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return std::unexpected(errno);
  }
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so it has to be turned away
  // here, with the error the reading opens give for a link.
  if (S_ISLNK(info.stx_mode)) return std::unexpected(ELOOP);
  if (S_ISDIR(info.stx_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.stx_mode)) return std::unexpected(EINVAL);
  held.when_held_ = file_identity_of(info, fd, "");
  return held;
}

std::expected<std::string, int> OpenFolder::read_file(const std::filesystem::path& name, std::uint64_t max_bytes) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // Non-blocking for the open only: a pipe in a file's place must not hold us up.
  const UniqueHandle file(open_retrying(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file) return std::unexpected(errno);
  struct stat info {};
  // The kind is checked on the open file, so replacing the name after the open cannot change the
  // answer.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return read_whole_open_file(file.get(), static_cast<std::uint64_t>(info.st_size), max_bytes);
}

std::expected<ReadFile, int> OpenFolder::open_read(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // Non-blocking for the open only, as read_file.
  const int fd = open_retrying(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  // Takes the descriptor before the checks, so each refusal below releases it.
  ReadFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

// Keeps the bytes of an existing file and creates an empty one if there is none.
std::expected<OutputFile, int> OpenFolder::open_to_continue(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  const int fd = open_retrying(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno);
  OutputFile file(fd);
  // Moves the position once, which is not the same as O_APPEND: a file of 1000 bytes continues at
  // offset 1000, and a later seek would move the writes.
  if (::lseek(fd, 0, SEEK_END) < 0) return std::unexpected(errno);
  return file;
}

// An existing file loses its content in the open itself, before the caller has written anything.
std::expected<OutputFile, int> OpenFolder::open_truncate(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  const int fd = open_retrying(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno);
  return OutputFile(fd);
}

std::expected<OutputFile, int> OpenFolder::create_new(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // O_EXCL never follows a link at the name: anything there makes the call fail.
  const int fd = open_retrying(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return std::unexpected(errno);
  return OutputFile(fd);
}

std::expected<void, int> OpenFolder::move_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                                    bool sync_now, const std::function<void()>& moved) const {
  // Runs before the check, so whatever the hook does to the folder is already in place when
  // `before_change` looks; it also runs for a move that is then refused.
  if (const auto& hook = replacing_move_hook()) hook();
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // The rename replaces `to` in one step: others see either the old file or the new one, never a
  // missing name.
  if (::renameat(folder_.get(), from.c_str(), folder_.get(), to.c_str()) != 0) return std::unexpected(errno);
  // Called only once the rename has succeeded, and before the sync, so the caller learns of the
  // move without waiting for the disk.
  if (moved) moved();
  // Not every file system forces a folder's entries to disk; the move has happened either way.
  if (sync_now) {
    // `fsync` refuses a path-only descriptor, hence the second open for reading.
    const UniqueHandle readable(open_retrying(folder_.get(), ".", O_RDONLY | O_DIRECTORY));
    if (readable) ::fsync(readable.get());
  }
  return {};
}

std::expected<void, int> OpenFolder::move_without_replacing(const std::filesystem::path& from,
                                                            const OpenFolder& target,
                                                            const std::filesystem::path& to, bool two_steps,
                                                            const TwoStepNote& note) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // The move changes both folders, so both must agree; the source's refusal is reported first.
  if (auto allowed = target.before_change(); !allowed) return std::unexpected(allowed.error());
  return move_without_replacing_at(folder_.get(), from.c_str(), target.folder_.get(), to.c_str(), two_steps, note);
}

// Removes a link itself rather than its target, and fails on a folder, which needs
// `remove_folder`.
std::expected<void, int> OpenFolder::remove(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  if (::unlinkat(folder_.get(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

// Only an empty folder can go this way; one with entries fails and stays as it was.
std::expected<void, int> OpenFolder::remove_folder(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  if (::unlinkat(folder_.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

// Replaces the earlier hook; passing an empty function turns it off.
void set_replacing_move_hook(std::function<void()> hook) { replacing_move_hook() = std::move(hook); }

}  // namespace velmoran::platform
