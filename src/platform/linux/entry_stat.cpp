#include "platform/linux/entry_stat.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "platform/file_links.hpp"
#include "platform/files.hpp"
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

namespace {

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::function<int(bool)>& two_step_move_hook() {
  static std::function<int(bool)> hook;
  return hook;
}

// 0, or the error number a test gives for the second step.
int between_move_steps(bool done) {
  if (const auto& hook = two_step_move_hook()) return hook(done);
  return 0;
}

// Where neither the no-replace rename nor a second name exists (FAT and exFAT through a FUSE
// driver): the name is first taken by a new empty file of our own, made exclusively, and the move
// then replaces that file alone. It is held by a path-only handle, which a FUSE driver does not
// count as open (a file open there when it is replaced is kept under a hidden name until closed),
// and compared with what lies under the name right before the move, while held, so its number
// tells. What remains: a file that another program moves onto the name in the moment between
// that look and the move is replaced.
using TwoStepNote = std::function<std::expected<void, int>(const std::optional<FileIdentity>&)>;

std::expected<void, int> move_onto_own_placeholder(int source, const char* from, int into, const char* to,
                                                   const TwoStepNote& note) {
  UniqueHandle made(::openat(into, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made) return std::unexpected(errno);
  const UniqueHandle ours(::openat(into, to, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat created {};
  struct stat held {};
  if (!ours || ::fstat(made.get(), &created) != 0 || ::fstat(ours.get(), &held) != 0 || !same_entry(created, held)) {
    // Another file took the name at once: it is not ours to move over or remove.
    return std::unexpected(EEXIST);
  }
  made.reset();
  const auto still_ours = [&] {
    struct stat now {};
    return ::fstatat(into, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(now, held) && now.st_size == 0;
  };
  if (note) {
    // Told while it is held, where its number still names it.
    const auto identity = read_open_file_identity(ours.get());
    std::expected<void, int> noted = std::unexpected(EIO);
    if (identity) noted = note(identity);
    if (!noted) {
      if (still_ours()) ::unlinkat(into, to, 0);
      return std::unexpected(noted.error());
    }
  }
  const int answer = between_move_steps(false);
  if (!still_ours()) return std::unexpected(EEXIST);
  if (answer == 0 && ::renameat(source, from, into, to) == 0) {
    between_move_steps(true);
    return {};
  }
  const int refusal = answer != 0 ? answer : errno;
  // The name was ours: a refusal to move over it is no taken name, which a caller would answer
  // with the next name, and the next.
  const int error = refusal == EEXIST || refusal == ENOTEMPTY ? ENOTSUP : refusal;
  if (still_ours()) ::unlinkat(into, to, 0);
  return std::unexpected(error);
}

}  // namespace

std::expected<void, int> move_without_replacing_at(int source, const char* from, int into, const char* to,
                                                   bool two_steps, const TwoStepNote& note) {
  struct stat moved {};
  if (::fstatat(source, from, &moved, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  const std::uint64_t volume = volume_number(moved);
  // A stand-in answers as a FUSE driver does: no no-replace rename, and second names only where
  // its rules give them (NTFS through ntfs-3g), not where they do not (FAT).
  const bool stand_in = stand_in_volume(volume);
  if ((stand_in ? (errno = EINVAL, -1) : ::renameat2(source, from, into, to, RENAME_NOREPLACE)) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno);
  if (!two_steps) return std::unexpected(kTwoStepsNeeded);
  const std::optional<bool> second_names = file_system_rules_on(volume, source, from, false).hard_links;
  if (second_names != false) {
    // A new name for the data (which fails when the name is taken), then the old name goes.
    if (note) {
      if (auto noted = note(std::nullopt); !noted) return noted;
    }
    const bool refused = stand_in && second_names != true;
    if ((refused ? (errno = EPERM, -1) : ::linkat(source, from, into, to, 0)) == 0) {
      if (const int answer = between_move_steps(false); answer != 0 || ::unlinkat(source, from, 0) != 0) {
        const int unlink_error = answer != 0 ? answer : errno;
        ::unlinkat(into, to, 0);
        return std::unexpected(unlink_error);
      }
      between_move_steps(true);
      return {};
    }
    // EPERM is what a FUSE driver without second names answers.
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno);
  }
  return move_onto_own_placeholder(source, from, into, to, note);
}

void set_two_step_move_hook(std::function<int(bool done)> hook) { two_step_move_hook() = std::move(hook); }

std::optional<LinkCount> link_count_of_entry(const EntryInfo& entry) {
  if (entry.type == EntryType::SymbolicLink) return std::nullopt;
  EntryIdentity identity;
  identity.type = entry.type;
  // The entry numbers its volume by major and minor number; fstat, which the open file's identity
  // comes from, by the two combined.
  identity.volume = static_cast<std::uint64_t>(
      makedev(static_cast<unsigned>(entry.volume >> 32), static_cast<unsigned>(entry.volume & 0xFFFFFFFFu)));
  // Already the number this process sees the file under (query_own_entry).
  identity.file_index = entry.file_index;
  identity.size = entry.size;
  // Whether its number lasts is known only of a file system met before; elsewhere the file is
  // opened, which tells.
  const auto lasting = known_lasting_numbers(entry.volume);
  if (!lasting) return std::nullopt;
  identity.lasting_numbers = *lasting;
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
  const std::uint64_t volume = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  identity.file_index = seen_file_number(volume, info.stx_ino);
  identity.size = info.stx_size;
  identity.lasting_numbers = lasting_numbers_on(volume, folder, name, false);
  return LinkCount{info.stx_nlink, identity};
}

}  // namespace velmoran::platform
