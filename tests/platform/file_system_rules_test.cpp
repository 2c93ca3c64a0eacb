#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system_rules.hpp"

namespace velmoran::platform {
namespace {

// Which file systems keep a file's number for its life and give it second names, by the type
// number and name Linux gives (statfs, the mount table) or the name Windows gives.
TEST(FileSystemRulesTest, KnowsFromTheTypeWhereNumbersLastAndLinksExist) {
  struct Case {
    std::uint64_t magic;
    std::string name;
    bool lasting;
    std::optional<bool> links;
    // The type the device's own sectors give, for a driver of a device.
    std::string device = {};
  };
  const Case cases[] = {
      {0xEF53, "ext4", true, true},
      {0x9123683E, "btrfs", true, true},
      {0x01021994, "tmpfs", true, true},
      {0x7366746E, "ntfs3", true, true},
      {0x4d44, "vfat", false, false},
      {0x4d44, "msdos", false, false},
      {0x2011BAB0, "exfat", false, false},
      {0x65735546, "fuse.fusefat", false, false},
      {0x65735546, "fuse.exfat", false, false},
      // exfat-fuse and ntfs-3g both show as fuseblk: the device tells them apart, and where it
      // cannot be read only trying tells whether names can be added.
      {0x65735546, "fuseblk", true, true, "ntfs"},
      {0x65735546, "fuseblk", false, false, "exfat"},
      {0x65735546, "fuseblk", false, false, "vfat"},
      {0x65735546, "fuseblk", false, std::nullopt, "ext4"},
      {0x65735546, "fuseblk", false, std::nullopt},
      {0x65735546, "fuse.sshfs", false, std::nullopt},
      {0x65735546, "", false, std::nullopt},
      {0, "NTFS", true, true},
      {0, "ReFS", true, true},
      {0, "FAT32", false, false},
      {0, "FAT", false, false},
      {0, "exFAT", false, false},
  };
  for (const Case& c : cases) {
    const FileSystemRules rules = file_system_rules_of_type(c.magic, c.name, c.device);
    EXPECT_EQ(rules.lasting_numbers, c.lasting) << c.name << " " << c.device;
    EXPECT_EQ(rules.hard_links, c.links) << c.name << " " << c.device;
    EXPECT_EQ(rules.name, c.name);
  }
}

}  // namespace
}  // namespace velmoran::platform
