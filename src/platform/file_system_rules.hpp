#pragma once
// What a file system keeps of its files beyond their names and bytes, as far as the launcher's
// checks lean on it: whether the number the system gives a file lasts as long as the file, and
// whether a file can have a second name. Known from the file system's type.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::platform {

struct FileSystemRules {
  // False where a file is numbered afresh once it leaves the system's cache and no change time is
  // kept (FAT, exFAT and FUSE drivers; on Windows, FAT and exFAT number a file by where its entry
  // lies, so a move numbers it afresh too). There a file's number and change time tell it apart
  // only while the file is held open; what was read of a file that was let go in between is
  // compared by size and times alone.
  bool lasting_numbers = true;
  // Whether a file can have a second name; none where only trying tells (a FUSE driver).
  std::optional<bool> hard_links = true;
  // The file system's type as the system names it ("ext4", "vfat", "fuse.fusefat", "exFAT").
  std::string name;
};

// The rules of the file system that holds `path` (links followed); the rules of a file system
// whose type cannot be learnt are those of a FUSE driver: no lasting numbers.
FileSystemRules file_system_rules(const std::filesystem::path& path);

// The rules by the type's own number (statfs f_type on Linux; 0 elsewhere) and its name (the
// mount table's type on Linux, "fuse.fusefat" for a FUSE driver that names itself; the volume's
// file system name on Windows). A FUSE driver that serves a device without naming itself
// ("fuseblk": ntfs-3g and exfat-fuse alike) is told by `device_type`, the type the device's own
// first sectors give ("ntfs", "exfat", "vfat"; empty when unknown): ntfs-3g numbers a file by
// its entry in the volume's file table, which lasts as long as the file, and gives second names.
FileSystemRules file_system_rules_of_type(std::uint64_t magic, std::string_view name, std::string_view device_type = {});

// For tests, which have no FAT drive to hand: the file system that holds `folder` is taken to
// follow `rules`, to lack the no-replace rename (so the move falls back as on a FUSE driver), and
// to number a file afresh at each forget_file_numbers() unless this process holds it open then,
// as a cache drop does on FAT. Until clear_file_system_stand_ins(). Linux only; false when the
// folder cannot be queried.
bool stand_in_file_system(const std::filesystem::path& folder, const FileSystemRules& rules);
void forget_file_numbers();
void clear_file_system_stand_ins();

// For tests, which mount drives one after the other faster than the mount table is looked at
// again (a loop device's number is given to the next drive at once): what was learnt of every
// file system is forgotten, as a change of the mount table makes it. Linux only.
void forget_known_file_systems();

}  // namespace velmoran::platform
