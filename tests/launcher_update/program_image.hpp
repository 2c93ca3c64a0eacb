#pragma once
// Small Windows program files for the tests of the installer's version: a PE header, one section
// holding the resources, and in them one version resource of the form an installer's build
// writes (the fixed part, string tables, the translation list). Nothing runs in them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmoran::testing {

// One string table's entries: name and text.
using VersionStrings = std::vector<std::pair<std::string, std::string>>;

struct ProgramImageOptions {
  std::vector<VersionStrings> tables;
  bool pe32_plus = true;  // the 64-bit form (an amd64 installer), else the 32-bit one
  // Writers differ in what a text value's length counts: letters (with the nul), or bytes.
  bool text_length_in_bytes = false;
};

struct ProgramImage {
  std::string bytes;
  // Where in the file each part begins.
  std::size_t pe_header = 0;       // "PE\0\0"
  std::size_t optional_header = 0;
  std::size_t section_table = 0;
  std::size_t resources = 0;       // the resource directory tree
  std::size_t version = 0;         // the version resource
};

// Offsets in the resource tree (from its start) of what program_image lays out there.
inline constexpr std::size_t kTypeDirectory = 0x00;
inline constexpr std::size_t kNameDirectory = 0x18;
inline constexpr std::size_t kLanguageDirectory = 0x30;
inline constexpr std::size_t kDataEntry = 0x48;
// The memory address of the resource section.
inline constexpr std::uint32_t kResourceAddress = 0x1000;

ProgramImage program_image(const ProgramImageOptions& options);
// The usual installer: one table naming the product, its version and its file version.
ProgramImage installer_image(const std::string& version);

// Where the block with this key begins in `image`'s bytes (its length field); the first one.
std::size_t block_with_key(const ProgramImage& image, const std::string& key);

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value);
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace velmoran::testing
