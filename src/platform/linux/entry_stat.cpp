#include "platform/linux/entry_stat.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

EntryType entry_type_of(unsigned mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::RegularFile;
  if (S_ISLNK(mode)) return EntryType::SymbolicLink;
  return EntryType::Other;
}

std::expected<EntryInfo, int> query_own_entry(int folder, const char* name, int flags) {
  struct statx info {};
  if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_NLINK | STATX_INO,
              &info) != 0) {
    return std::unexpected(errno);
  }
  EntryInfo entry;
  entry.type = entry_type_of(info.stx_mode);
  entry.size = info.stx_size;
  entry.link_count = info.stx_nlink;
  entry.volume = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  entry.file_index = seen_file_number(entry.volume, info.stx_ino);
  entry.mount_root = entry.type == EntryType::Directory && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                     (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return entry;
}

EntryIdentity entry_identity_of(const struct stat& info, int folder, const char* name, bool follow) {
  EntryIdentity identity;
  identity.type = entry_type_of(info.st_mode);
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  const std::uint64_t volume = volume_number(info);
  identity.file_index = seen_file_number(volume, static_cast<std::uint64_t>(info.st_ino));
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.lasting_numbers = lasting_numbers_on(volume, folder, name, follow);
  return identity;
}

std::expected<LinkCount, LinkCountFailure> count_links_at(int folder, const char* name) {
  const UniqueHandle file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::unexpected(LinkCountFailure{false, errno});
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(LinkCountFailure{true, errno});
  return LinkCount{static_cast<std::uint64_t>(info.st_nlink), entry_identity_of(info, file.get(), "", false)};
}

}  // namespace velmoran::platform
