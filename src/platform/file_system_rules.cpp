#include "platform/file_system_rules.hpp"

#include <algorithm>
#include <array>

#include "platform/file_links.hpp"

namespace velmoran::platform {
namespace {

// The type numbers statfs gives (linux/magic.h): the kernel's FAT drivers (msdos, vfat), its
// exFAT driver, and every FUSE driver.
constexpr std::uint64_t kFatMagic = 0x4d44;
constexpr std::uint64_t kExfatMagic = 0x2011BAB0;
constexpr std::uint64_t kFuseMagic = 0x65735546;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

FileSystemRules file_system_rules_of_type(std::uint64_t magic, std::string_view name, std::string_view device_type) {
  FileSystemRules rules;
  rules.name = std::string(name);
  if (magic == kFatMagic || magic == kExfatMagic) {
    rules.lasting_numbers = false;
    rules.hard_links = false;
    return rules;
  }
  if (magic == kFuseMagic && equals_ignoring_case(device_type, "ntfs")) return rules;
  if (magic == kFuseMagic && (equals_ignoring_case(device_type, "exfat") || equals_ignoring_case(device_type, "vfat"))) {
    rules.lasting_numbers = false;
    rules.hard_links = false;
    return rules;
  }
  if (magic == kFuseMagic) {
    // What a FUSE driver numbers is its own choice, and most number a file afresh once the
    // kernel forgets it; the FAT and exFAT ones that name themselves have no second names.
    rules.lasting_numbers = false;
    constexpr std::array<std::string_view, 3> kWithoutLinks{"fuse.fusefat", "fuse.exfat", "fuse.exfat-fuse"};
    const bool without = std::ranges::find(kWithoutLinks, name) != kWithoutLinks.end();
    rules.hard_links = without ? std::optional<bool>(false) : std::nullopt;
    return rules;
  }
  if (magic == 0) {
    // Windows names the file system alone.
    for (std::string_view fat : {"FAT", "FAT12", "FAT16", "FAT32", "exFAT"}) {
      if (equals_ignoring_case(name, fat)) {
        rules.lasting_numbers = false;
        rules.hard_links = false;
        return rules;
      }
    }
  }
  return rules;
}

bool same_file_since(const EntryIdentity& earlier, const EntryIdentity& later) {
  if (earlier.type != later.type || earlier.volume != later.volume || earlier.size != later.size) return false;
  if (!earlier.lasting_numbers || !later.lasting_numbers) return true;
  return earlier.file_index == later.file_index;
}

}  // namespace velmoran::platform
