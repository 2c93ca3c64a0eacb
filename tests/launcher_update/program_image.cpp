/*
 * Builds a small PE file in a string, working from the inside out. Strings become blocks, blocks
 * nest into a version resource, that goes behind a directory tree, and the tree follows 0x200
 * bytes of headers that state its size and place. The result carries the bytes together with the
 * offsets at which callers can change them through put_u16 and put_u32, which throw rather than
 * grow the string.
 */
#include "program_image.hpp"

#include <stdexcept>
#include <string_view>

namespace velmoran::testing {
namespace {

// Widens each character to two little-endian bytes, which is right for ASCII alone. No nul is
// added; callers append their own.
std::string utf16(std::string_view ascii) {
  std::string units;
  for (const char c : ascii) {
    units.push_back(c);
    units.push_back('\0');
  }
  return units;
}

// Counts from the start of this string, so the alignment holds in the file only if the string is
// later placed at a multiple of four.
void pad4(std::string& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back('\0');
}

// A block of a version resource; each child begins on a four-byte boundary, as does the block.
std::string block(std::string_view key, const std::string& value, std::uint16_t value_length, bool text,
                  const std::vector<std::string>& children) {
  std::string bytes(6, '\0');
  bytes += utf16(key) + std::string(2, '\0');
  pad4(bytes);
  bytes += value;
  for (const auto& child : children) {
    pad4(bytes);
    bytes += child;
  }
  // The length is known only now, children included. Padding after a block belongs to its parent
  // and is not counted: a ProductVersion block with "1.0.26" is 6 + 30 + 14 = 50 bytes, and a
  // sibling after it begins 52 bytes from its start.
  put_u16(bytes, 0, static_cast<std::uint16_t>(bytes.size()));
  put_u16(bytes, 2, value_length);
  put_u16(bytes, 4, text ? 1 : 0);
  return bytes;
}

// The fixed part: its signature and layout, the versions 1.0.0.0.
std::string fixed_part() {
  std::string bytes(52, '\0');
  put_u32(bytes, 0, 0xFEEF04BDu);
  put_u32(bytes, 4, 0x00010000u);
  put_u32(bytes, 8, 0x00010000u);
  put_u32(bytes, 16, 0x00010000u);
  return bytes;
}

std::string version_resource(const ProgramImageOptions& options) {
  std::vector<std::string> tables;
  for (const auto& table : options.tables) {
    std::vector<std::string> strings;
    for (const auto& [name, text] : table) {
      const auto letters = static_cast<std::uint16_t>(text.size() + 1);
      strings.push_back(block(name, utf16(text) + std::string(2, '\0'),
                              options.text_length_in_bytes ? static_cast<std::uint16_t>(letters * 2) : letters, true,
                              {}));
    }
    tables.push_back(block("040904b0", "", 0, true, strings));
  }
  // The same pair as in the table key 040904b0, each half little-endian: 0x0409, then 0x04b0.
  const std::string translation("\x09\x04\xb0\x04", 4);
  const std::string var = block("Translation", translation, 4, false, {});
  return block("VS_VERSION_INFO", fixed_part(), 52, false,
               {block("StringFileInfo", "", 0, true, tables), block("VarFileInfo", "", 0, true, {var})});
}

}  // namespace

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  if (at + 2 > bytes.size()) throw std::out_of_range("put_u16");
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
  put_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

ProgramImage program_image(const ProgramImageOptions& options) {
  const std::string version = version_resource(options);
  ProgramImage image;
  // The resource tree: type 16 → name 1 → language 1033 → the data entry → the version resource.
  std::string tree(kDataEntry + 16, '\0');
  // A directory here is a 16-byte header and one 8-byte entry, 24 bytes in all, which is the 0x18
  // between the directory offsets. The header's last field, at 14, counts the entries known by
  // number.
  const auto directory = [&tree](std::size_t at, std::uint32_t id, std::uint32_t target) {
    put_u16(tree, at + 14, 1);
    put_u32(tree, at + 16, id);
    put_u32(tree, at + 20, target);
  };
  directory(kTypeDirectory, 16, 0x80000000u | kNameDirectory);
  directory(kNameDirectory, 1, 0x80000000u | kLanguageDirectory);
  directory(kLanguageDirectory, 1033, kDataEntry);
  const std::size_t version_at = tree.size();
  // Directory targets count from the start of the tree, but a data entry holds a memory address:
  // 0x1000 + 0x58 = 0x1058.
  put_u32(tree, kDataEntry, kResourceAddress + static_cast<std::uint32_t>(version_at));
  put_u32(tree, kDataEntry + 4, static_cast<std::uint32_t>(version.size()));
  tree += version;

  const std::size_t optional_size = options.pe32_plus ? 112 + 16 * 8 : 96 + 16 * 8;
  std::string& bytes = image.bytes;
  // Room for all headers: in the 64-bit form the section table begins at 0x148 and its one 40-byte
  // entry ends at 0x170.
  bytes.assign(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  image.pe_header = 0x40;
  put_u32(bytes, 0x3c, static_cast<std::uint32_t>(image.pe_header));
  // The explicit length keeps the two nuls, at which a plain literal would end.
  bytes.replace(image.pe_header, 4, std::string("PE\0\0", 4));
  const std::size_t coff = image.pe_header + 4;
  put_u16(bytes, coff, options.pe32_plus ? 0x8664 : 0x14c);
  put_u16(bytes, coff + 2, 1);
  put_u16(bytes, coff + 16, static_cast<std::uint16_t>(optional_size));
  put_u16(bytes, coff + 18, 0x22);
  image.optional_header = coff + 20;
  put_u16(bytes, image.optional_header, options.pe32_plus ? 0x20b : 0x10b);
  // The directory count comes right before the directories, so entry 2 lies at count_at + 4 + 16
  // in both forms.
  const std::size_t count_at = image.optional_header + (options.pe32_plus ? 108 : 92);
  put_u32(bytes, count_at, 16);
  put_u32(bytes, count_at + 4 + 2 * 8, kResourceAddress);
  put_u32(bytes, count_at + 4 + 2 * 8 + 4, static_cast<std::uint32_t>(tree.size()));
  image.section_table = image.optional_header + optional_size;
  bytes.replace(image.section_table, 5, ".rsrc");
  put_u32(bytes, image.section_table + 8, static_cast<std::uint32_t>(tree.size()));
  put_u32(bytes, image.section_table + 12, kResourceAddress);
  put_u32(bytes, image.section_table + 16, static_cast<std::uint32_t>(tree.size()));
  // Must equal the size of `bytes` when the tree is appended, as image.resources is taken from
  // that size.
  put_u32(bytes, image.section_table + 20, 0x200);
  // The section ends the file: any shorter file lacks part of it.
  image.resources = bytes.size();
  image.version = image.resources + version_at;
  bytes += tree;
  return image;
}

ProgramImage installer_image(const std::string& version) {
  return program_image({.tables = {{{"ProductName", "World of Velmoran Launcher"},
                                    {"ProductVersion", version},
                                    {"FileVersion", version}}}});
}

std::size_t block_with_key(const ProgramImage& image, const std::string& key) {
  // The nul after the key keeps "Product" from matching the start of "ProductVersion". The search
  // begins at the version resource, and the 6 bytes before the key are the block's three length
  // and type fields.
  const std::size_t at = image.bytes.find(utf16(key) + std::string(2, '\0'), image.version);
  if (at == std::string::npos) throw std::out_of_range("no block " + key);
  return at - 6;
}

}  // namespace velmoran::testing
