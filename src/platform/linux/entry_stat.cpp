#include "platform/linux/entry_stat.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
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
  entry.file_index = info.stx_ino;
  entry.mount_root = entry.type == EntryType::Directory && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                     (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return entry;
}

EntryIdentity entry_identity_of(const struct stat& info) {
  EntryIdentity identity;
  identity.type = entry_type_of(info.st_mode);
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.file_index = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  return identity;
}

std::optional<LinkCount> link_count_of_entry(const EntryInfo& entry) {
  if (entry.type == EntryType::SymbolicLink) return std::nullopt;
  EntryIdentity identity;
  identity.type = entry.type;
  // The entry numbers its volume by major and minor number; fstat, which the open file's identity
  // comes from, by the two combined.
  identity.volume = static_cast<std::uint64_t>(
      makedev(static_cast<unsigned>(entry.volume >> 32), static_cast<unsigned>(entry.volume & 0xFFFFFFFFu)));
  identity.file_index = entry.file_index;
  identity.size = entry.size;
  return LinkCount{entry.link_count, identity};
}

std::expected<LinkCount, LinkCountFailure> count_links_at(int folder, const char* name) {
  // The entry's own query carries the count of names (st_nlink): no open is needed here, where
  // Windows has to open the file to learn it. A link there is no file (as opening it would say).
  struct statx info {};
  if (::statx(folder, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE, &info) != 0) {
    return std::unexpected(LinkCountFailure{false, errno});
  }
  if (S_ISLNK(info.stx_mode)) return std::unexpected(LinkCountFailure{false, ELOOP});
  EntryIdentity identity;
  identity.type = entry_type_of(info.stx_mode);
  // Numbered as fstat numbers the volume, which the open file's identity is compared with.
  identity.volume = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  identity.file_index = info.stx_ino;
  identity.size = info.stx_size;
  return LinkCount{info.stx_nlink, identity};
}

}  // namespace velmoran::platform
