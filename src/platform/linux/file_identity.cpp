/*
 * Turns statx results into file identities and path statuses. Queries by path and by open handle
 * both end in file_identity_of, which takes the folder and name the result was read through,
 * because the file system's rules are learnt through them. Queries by path follow links, so they
 * describe the target.
 */
#include "platform/file_identity.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/linux/entry_stat.hpp"

namespace velmoran::platform {
namespace {

FileTime from_statx(const struct statx_timestamp& t) {
  return FileTime{static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

// The fields an identity cannot do without. Birth time is not among them, since some file systems
// do not record it.
constexpr unsigned kIdentityFields = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO;

int query(int folder, const char* name, struct statx& info) {
  return ::statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) == 0 ? 0 : errno;
}

int query(const std::filesystem::path& path, struct statx& info) { return query(AT_FDCWD, path.c_str(), info); }

PathKind kind_of(unsigned mode) {
  if (S_ISREG(mode)) return PathKind::RegularFile;
  if (S_ISDIR(mode)) return PathKind::Directory;
  return PathKind::Other;
}

}  // namespace

std::optional<FileIdentity> file_identity_of(const struct statx& info, int folder, const char* name) {
  // statx can succeed and still leave out fields it was asked for; stx_mask tells which ones it
  // filled in.
  if ((info.stx_mask & kIdentityFields) != kIdentityFields) return std::nullopt;
  FileIdentity identity;
  identity.is_directory = S_ISDIR(info.stx_mode);
  identity.size = info.stx_size;
  identity.modified = from_statx(info.stx_mtime);
  identity.changed = from_statx(info.stx_ctime);
  if ((info.stx_mask & STATX_BTIME) != 0) identity.created = from_statx(info.stx_btime);
  // Major number in the high half, minor in the low: device 8:1 gives 0x800000001. The two lookups
  // below take this number.
  identity.volume = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  identity.file_index = seen_file_number(identity.volume, info.stx_ino);
  identity.lasting_numbers = lasting_numbers_on(identity.volume, folder, name, true);
  return identity;
}

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path) {
  // One query by path gives everything the open file would: no open, so no file object to set up
  // and tear down, and a named pipe cannot hold the caller up.
  struct statx info {};
  if (query(path, info) != 0) return std::nullopt;
  return file_identity_of(info, AT_FDCWD, path.c_str());
}

std::optional<FileIdentity> read_open_file_identity(NativeHandle file) {
  struct statx info {};
  // With AT_EMPTY_PATH the empty name means the handle itself, so a rename of the file meanwhile
  // does not change the answer.
  if (::statx(file, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return std::nullopt;
  }
  return file_identity_of(info, file, "");
}

PathStatus path_status_at(int folder, const char* name) {
  struct statx info {};
  if (const int error = query(folder, name, info); error != 0) {
    // ENOTDIR means that a parent in the path is no folder, so nothing can lie there. Both count
    // as an answer, while others, such as EACCES, stay errors.
    if (error == ENOENT || error == ENOTDIR) return {PathMetadata{PathKind::Missing, 0}, std::nullopt};
    return {std::unexpected(error), std::nullopt};
  }
  return {PathMetadata{kind_of(info.stx_mode), info.stx_size}, file_identity_of(info, folder, name)};
}

PathStatus read_path_status(const std::filesystem::path& path) { return path_status_at(AT_FDCWD, path.c_str()); }

std::expected<PathMetadata, int> read_path_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return PathMetadata{PathKind::Missing, 0};
    return std::unexpected(error);
  }
  return PathMetadata{kind_of(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace velmoran::platform
