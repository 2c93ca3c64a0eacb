/*
 * Wraps operations on single file system entries addressed by path, plus one that takes an open
 * handle. Relative paths resolve against the working directory, since AT_FDCWD is the folder
 * handed on. Results come back as std::expected, with errno as the error wherever a system call is
 * made here directly.
 */
#include "platform/file_links.hpp"
#include "platform/read_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/entry_stat.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {
namespace {

// The pointer borrows the path's own buffer, so it is valid only while that path lives unchanged.
const char* name_of(const std::filesystem::path& path) { return path.c_str(); }

}  // namespace

std::expected<EntryInfo, int> read_own_entry(const std::filesystem::path& path) {
  return query_own_entry(AT_FDCWD, name_of(path));
}

// ENOTDIR counts too: with "a/b" where "a" is a regular file, no entry "b" can exist.
bool is_not_found_error(int error) { return error == ENOENT || error == ENOTDIR; }

bool is_not_found_error(const std::error_code& error) { return is_not_found_error(error.value()); }

bool is_already_exists_error(int error) { return error == EEXIST; }

std::expected<LinkCount, LinkCountFailure> count_file_links(const std::filesystem::path& path) {
  return count_links_at(AT_FDCWD, name_of(path));
}

std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  return move_without_replacing_at(AT_FDCWD, name_of(from), AT_FDCWD, name_of(to));
}

std::expected<void, int> delete_file(const std::filesystem::path& path) {
  // unlink never follows a link and does not care for the file's own write permission.
  if (::unlink(name_of(path)) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> remove_empty_folder(const std::filesystem::path& path) {
  // rmdir refuses a folder that still has entries, so no content is lost.
  if (::rmdir(name_of(path)) != 0) return std::unexpected(errno);
  return {};
}

std::expected<EntryIdentity, int> read_entry_identity(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target.
  if (::lstat(name_of(path), &info) != 0) return std::unexpected(errno);
  return entry_identity_of(info, AT_FDCWD, name_of(path), false);
}

std::expected<EntryIdentity, int> read_open_identity(NativeHandle fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return entry_identity_of(info, fd, "", false);
}

}  // namespace velmoran::platform
