#include "platform/file_system_rules.hpp"

#include <blkid/blkid.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/entry_stat.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {
namespace {

// Whatever cannot be learnt is taken as a FUSE driver's: numbers that do not last.
FileSystemRules unknown_rules() { return file_system_rules_of_type(0x65735546, ""); }

// What the mount table says of the file system numbered `volume`: its type ("fuse.fusefat")
// and its source (the device or whatever its driver names); empty when it is not listed.
struct MountEntry {
  std::string type;
  std::string source;
};

// A field of the mount table as it was given: blanks, tabs, line breaks and backslashes are
// written there as three octal digits after a backslash.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = std::string_view(field).substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        text += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

MountEntry mount_entry_of(std::uint64_t volume) {
  // Read here by plain reads: whatever asks for a file's identity may be waiting for this answer.
  const UniqueHandle file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::string table;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    table.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string device = std::to_string(volume >> 32) + ":" + std::to_string(volume & 0xFFFFFFFFu);
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    MountEntry entry;
    rest >> entry.type >> entry.source;
    entry.source = unescaped(entry.source);
    return entry;
  }
  return {};
}

// The type of file system that the device numbered `volume` holds by its own first sectors
// ("ntfs", "exfat"), as libblkid reads them; empty where the device cannot be read (a player
// without the right to read the disk itself), or `source` names another device by now.
std::string device_file_system_type(const std::string& source, std::uint64_t volume) {
  if (source.empty()) return {};
  const UniqueHandle device(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!device || ::fstat(device.get(), &info) != 0 || !S_ISBLK(info.st_mode)) return {};
  if (((static_cast<std::uint64_t>(major(info.st_rdev)) << 32) | minor(info.st_rdev)) != volume) return {};
  const blkid_probe probe = blkid_new_probe();
  if (probe == nullptr) return {};
  std::string type;
  if (blkid_probe_set_device(probe, device.get(), 0, 0) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 &&
        value != nullptr) {
      type = value;
    }
  }
  blkid_free_probe(probe);
  return type;
}

std::uint64_t volume_of(const struct stat& info) {
  return (static_cast<std::uint64_t>(major(info.st_dev)) << 32) | minor(info.st_dev);
}

struct StandIn {
  FileSystemRules rules;
  // The number each file of it is seen under since the last forget: a file not held then is
  // numbered afresh.
  std::unordered_map<std::uint64_t, std::uint64_t> seen;
  std::uint64_t next = 1;
};

// What the process knows of each file system it has met, until the mount table changes (a
// device number is given again to the next file system mounted).
class KnownFileSystems {
 public:
  bool lasting_numbers(std::uint64_t volume, int folder, const char* name, bool follow) {
    std::lock_guard<std::mutex> held(mutex_);
    return rules_locked(volume, folder, name, follow).lasting_numbers;
  }

  FileSystemRules rules(std::uint64_t volume, int folder, const char* name, bool follow) {
    std::lock_guard<std::mutex> held(mutex_);
    return rules_locked(volume, folder, name, follow);
  }

  std::optional<bool> known_lasting_numbers(std::uint64_t volume) {
    std::lock_guard<std::mutex> held(mutex_);
    if (const auto found = stand_ins_.find(volume); found != stand_ins_.end()) return found->second.rules.lasting_numbers;
    forget_on_mount_change();
    if (const auto found = known_.find(volume); found != known_.end()) return found->second.lasting_numbers;
    return std::nullopt;
  }

  std::uint64_t seen_number(std::uint64_t volume, std::uint64_t number) {
    if (!any_stand_in_.load(std::memory_order_relaxed)) return number;
    std::lock_guard<std::mutex> held(mutex_);
    const auto found = stand_ins_.find(volume);
    if (found == stand_ins_.end()) return number;
    StandIn& stand_in = found->second;
    const auto [at, made] = stand_in.seen.try_emplace(number, 0);
    // Well away from the system's own numbers, so an afresh number never is an old one.
    if (made) at->second = (stand_in.next++ << 40) | number;
    return at->second;
  }

  bool stand_in(std::uint64_t volume) {
    if (!any_stand_in_.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> held(mutex_);
    return stand_ins_.contains(volume);
  }

  void add_stand_in(std::uint64_t volume, const FileSystemRules& rules) {
    std::lock_guard<std::mutex> held(mutex_);
    stand_ins_[volume] = StandIn{rules, {}, 1};
    any_stand_in_ = true;
  }

  void forget(const std::unordered_set<std::uint64_t>& held_files) {
    std::lock_guard<std::mutex> held(mutex_);
    for (auto& [volume, stand_in] : stand_ins_) {
      std::erase_if(stand_in.seen, [&](const auto& file) { return !held_files.contains(file_key(volume, file.first)); });
    }
  }

  void forget_known() {
    std::lock_guard<std::mutex> held(mutex_);
    known_.clear();
  }

  void clear_stand_ins() {
    std::lock_guard<std::mutex> held(mutex_);
    stand_ins_.clear();
    any_stand_in_ = false;
  }

  static std::uint64_t file_key(std::uint64_t volume, std::uint64_t number) {
    return (volume * 0x9E3779B97F4A7C15ull) ^ number;
  }

 private:
  const FileSystemRules& rules_locked(std::uint64_t volume, int folder, const char* name, bool follow) {
    if (const auto found = stand_ins_.find(volume); found != stand_ins_.end()) return found->second.rules;
    forget_on_mount_change();
    if (const auto found = known_.find(volume); found != known_.end()) return found->second;
    auto learnt = learn(volume, folder, name, follow);
    if (!learnt) {
      unknown_ = unknown_rules();
      return unknown_;
    }
    return known_.insert_or_assign(volume, std::move(*learnt)).first->second;
  }

  // From a file of the file system, found again through the way the caller reached it; none when
  // what is found there now lies elsewhere.
  static std::optional<FileSystemRules> learn(std::uint64_t volume, int folder, const char* name, bool follow) {
    UniqueHandle opened;
    int fd = folder;
    if (*name != '\0') {
      opened = UniqueHandle(::openat(folder, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
      if (!opened) return std::nullopt;
      fd = opened.get();
    }
    struct stat info {};
    struct statfs kind {};
    if (::fstat(fd, &info) != 0 || volume_of(info) != volume || ::fstatfs(fd, &kind) != 0) return std::nullopt;
    const MountEntry mount = mount_entry_of(volume);
    // A FUSE driver of a block device that does not name itself: only the device tells NTFS
    // from exFAT. The kernel opened that device itself at the mount, and numbers the files of
    // the mount by it.
    const std::string device_type = mount.type == "fuseblk" ? device_file_system_type(mount.source, volume) : "";
    return file_system_rules_of_type(static_cast<std::uint64_t>(kind.f_type), mount.type, device_type);
  }

  // The mount table tells its readers of each change; looked at no more than ten times a second,
  // so a check of many files pays for it once.
  void forget_on_mount_change() {
    const auto now = std::chrono::steady_clock::now();
    if (mounts_ && now - looked_ < std::chrono::milliseconds(100)) return;
    looked_ = now;
    if (!mounts_) {
      mounts_ = UniqueHandle(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
      known_.clear();
      return;
    }
    struct pollfd watch {mounts_.get(), POLLPRI, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0) known_.clear();
  }

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, FileSystemRules> known_;
  FileSystemRules unknown_;
  UniqueHandle mounts_;
  std::chrono::steady_clock::time_point looked_{};
  std::unordered_map<std::uint64_t, StandIn> stand_ins_;
  std::atomic<bool> any_stand_in_{false};
};

KnownFileSystems& known_file_systems() {
  static KnownFileSystems known;
  return known;
}

// Every file this process holds open now, by file system and number.
std::unordered_set<std::uint64_t> held_files() {
  std::unordered_set<std::uint64_t> held;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return held;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) == 0) {
      held.insert(KnownFileSystems::file_key(volume_of(info), static_cast<std::uint64_t>(info.st_ino)));
    }
  }
  ::closedir(listing);
  return held;
}

}  // namespace

bool lasting_numbers_on(std::uint64_t volume, int folder, const char* name, bool follow) {
  return known_file_systems().lasting_numbers(volume, folder, name, follow);
}

FileSystemRules file_system_rules_on(std::uint64_t volume, int folder, const char* name, bool follow) {
  return known_file_systems().rules(volume, folder, name, follow);
}

std::optional<bool> known_lasting_numbers(std::uint64_t volume) {
  return known_file_systems().known_lasting_numbers(volume);
}

std::uint64_t seen_file_number(std::uint64_t volume, std::uint64_t number) {
  return known_file_systems().seen_number(volume, number);
}

bool stand_in_volume(std::uint64_t volume) { return known_file_systems().stand_in(volume); }

std::uint64_t volume_number(const struct stat& info) { return volume_of(info); }

FileSystemRules file_system_rules(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return unknown_rules();
  return file_system_rules_on(volume_of(info), AT_FDCWD, path.c_str(), true);
}

bool stand_in_file_system(const std::filesystem::path& folder, const FileSystemRules& rules) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  known_file_systems().add_stand_in(volume_of(info), rules);
  return true;
}

void forget_file_numbers() { known_file_systems().forget(held_files()); }

void clear_file_system_stand_ins() { known_file_systems().clear_stand_ins(); }

void forget_known_file_systems() { known_file_systems().forget_known(); }

}  // namespace velmoran::platform
