#include "launcher_update/product_version.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmoran {
namespace {

// Resource type of version records, and the first key of one.
constexpr std::uint32_t kVersionType = 16;
constexpr std::string_view kVersionKey = "VS_VERSION_INFO";
constexpr std::uint16_t kPe32 = 0x10b;
constexpr std::uint16_t kPe32Plus = 0x20b;
constexpr std::uint32_t kResourceDirectory = 2;  // index among the data directories
constexpr std::uint32_t kSubdirectory = 0x80000000u;

std::unexpected<Failure> damaged(std::string_view where) { return fail("is damaged (" + std::string(where) + ")"); }

// Little-endian reads that fail, instead of reading past the end, where the bytes stop.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  std::size_t size() const { return data_.size(); }

  std::optional<std::string_view> range(std::uint64_t at, std::uint64_t length) const {
    if (at > data_.size() || length > data_.size() - at) return std::nullopt;
    return data_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }
  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    const auto bytes = range(at, 2);
    if (!bytes) return std::nullopt;
    return static_cast<std::uint16_t>(byte(*bytes, 0) | byte(*bytes, 1) << 8);
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    const auto bytes = range(at, 4);
    if (!bytes) return std::nullopt;
    return byte(*bytes, 0) | byte(*bytes, 1) << 8 | byte(*bytes, 2) << 16 | byte(*bytes, 3) << 24;
  }

 private:
  static std::uint32_t byte(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }
  std::string_view data_;
};

struct Section {
  std::uint32_t address = 0;  // where it lies in memory
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;  // where it lies in the file
};

// The headers of a PE file: its sections and where its resources lie.
struct Image {
  std::vector<Section> sections;
  std::uint32_t resources = 0;
  std::uint32_t resources_size = 0;
};

Result<Image> read_headers(const Bytes& file) {
  const auto magic = file.range(0, 2);
  const auto header = file.u32(0x3c);
  if (!magic || *magic != "MZ" || !header) return fail("is not a Windows program");
  const auto signature = file.range(*header, 4);
  if (!signature || *signature != std::string_view("PE\0\0", 4)) return fail("is not a Windows program");
  const std::uint64_t coff = *header + 4ull;
  const auto section_count = file.u16(coff + 2);
  const auto optional_size = file.u16(coff + 16);
  const std::uint64_t optional = coff + 20;
  const auto kind = file.u16(optional);
  if (!section_count || !optional_size || !kind) return damaged("its headers are cut off");
  // Where the count of data directories and the directories lie in the optional header.
  std::uint64_t count_at = 0;
  if (*kind == kPe32) {
    count_at = 92;
  } else if (*kind == kPe32Plus) {
    count_at = 108;
  } else {
    return damaged("its optional header is of no known kind");
  }
  const std::uint64_t directories_at = count_at + 4;
  const auto directory_count = file.u32(optional + count_at);
  if (!directory_count || directories_at > *optional_size ||
      *directory_count > (*optional_size - directories_at) / 8) {
    return damaged("its data directories do not fit its optional header");
  }
  Image image;
  if (*directory_count > kResourceDirectory) {
    const std::uint64_t entry = optional + directories_at + kResourceDirectory * 8;
    const auto address = file.u32(entry);
    const auto size = file.u32(entry + 4);
    if (!address || !size) return damaged("its data directories are cut off");
    image.resources = *address;
    image.resources_size = *size;
  }
  const std::uint64_t table = optional + *optional_size;
  for (std::uint64_t i = 0; i < *section_count; ++i) {
    const std::uint64_t at = table + i * 40;
    const auto address = file.u32(at + 12);
    const auto raw_size = file.u32(at + 16);
    const auto raw_offset = file.u32(at + 20);
    if (!address || !raw_size || !raw_offset) return damaged("its section table is cut off");
    image.sections.push_back({*address, *raw_size, *raw_offset});
  }
  return image;
}

// The bytes at [address, address + length) in memory, when they lie whole in one section's bytes
// in the file.
std::optional<std::string_view> at_address(const Bytes& file, const Image& image, std::uint32_t address,
                                           std::uint32_t length) {
  for (const Section& section : image.sections) {
    if (address < section.address) continue;
    const std::uint64_t into = address - section.address;
    if (into >= section.raw_size || length > section.raw_size - into) continue;
    return file.range(section.raw_offset + into, length);
  }
  return std::nullopt;
}

struct DirectoryEntry {
  std::uint32_t name = 0;    // an id, or with the high bit an offset of a name
  std::uint32_t target = 0;  // with the high bit a subdirectory, else a data entry
};

Result<std::vector<DirectoryEntry>> directory_at(const Bytes& resources, std::uint32_t offset) {
  const auto named = resources.u16(offset + 12ull);
  const auto numbered = resources.u16(offset + 14ull);
  if (!named || !numbered) return damaged("a resource directory lies outside its resources");
  const std::uint32_t count = *named + *numbered;
  std::vector<DirectoryEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + 16ull + i * 8ull;
    const auto name = resources.u32(at);
    const auto target = resources.u32(at + 4);
    if (!name || !target) return damaged("a resource directory lies outside its resources");
    entries.push_back({*name, *target});
  }
  return entries;
}

// The one version resource's bytes: its type's only name and that name's only language.
Result<std::string_view> version_resource(const Bytes& file, const Image& image) {
  if (image.resources == 0 || image.resources_size == 0) return fail("has no version resource");
  const auto span = at_address(file, image, image.resources, image.resources_size);
  if (!span) return damaged("its resources lie outside its sections");
  const Bytes resources(*span);
  auto types = directory_at(resources, 0);
  if (!types) return fail(types.error());
  const DirectoryEntry* type = nullptr;
  for (const auto& entry : *types) {
    if (entry.name == kVersionType) type = &entry;
  }
  if (!type) return fail("has no version resource");
  std::uint32_t target = type->target;
  // Name, then language: exactly one of each.
  for (int level = 0; level < 2; ++level) {
    if (!(target & kSubdirectory)) return damaged("its version resource is not a directory");
    auto entries = directory_at(resources, target & ~kSubdirectory);
    if (!entries) return fail(entries.error());
    if (entries->empty()) return fail("has no version resource");
    if (entries->size() > 1) return fail("has more than one version resource");
    target = entries->front().target;
  }
  if (target & kSubdirectory) return damaged("its version resource is nested too deep");
  const auto address = resources.u32(target);
  const auto size = resources.u32(target + 4ull);
  if (!address || !size) return damaged("a resource entry lies outside its resources");
  const auto bytes = at_address(file, image, *address, *size);
  if (!bytes) return damaged("its version resource lies outside its sections");
  return *bytes;
}

std::uint64_t aligned(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

// One block of a version resource: a length, a value length, a kind (1: text), a key as UTF-16
// text, then, each on a four-byte boundary of the resource, the value and the child blocks.
struct Block {
  std::string key;  // ASCII; a key with other letters is none of those looked for
  std::uint64_t value = 0;
  std::uint16_t value_length = 0;
  bool text = false;
  std::uint64_t end = 0;
};

// UTF-16 text from `at` up to its terminating nul, which must lie before `end`; none when a
// letter is not printable ASCII (the text is then none of those looked for). `after` is set past
// the nul.
std::optional<std::string> ascii_text(const Bytes& bytes, std::uint64_t at, std::uint64_t end, std::uint64_t& after,
                                      bool& terminated) {
  std::string text;
  bool plain = true;
  terminated = false;
  for (; at + 2 <= end; at += 2) {
    const std::uint16_t unit = *bytes.u16(at);
    if (unit == 0) {
      terminated = true;
      at += 2;
      break;
    }
    if (unit < 0x20 || unit > 0x7e) plain = false;
    text.push_back(static_cast<char>(unit));
  }
  after = at;
  if (!plain) return std::nullopt;
  return text;
}

Result<Block> block_at(const Bytes& bytes, std::uint64_t at, std::uint64_t limit) {
  const auto length = bytes.u16(at);
  const auto value_length = bytes.u16(at + 2);
  const auto kind = bytes.u16(at + 4);
  if (!length || !value_length || !kind || *length < 6 || *length > limit - at) {
    return damaged("a block of its version resource does not fit where it lies");
  }
  Block block;
  block.end = at + *length;
  block.value_length = *value_length;
  block.text = *kind == 1;
  std::uint64_t after = 0;
  bool terminated = false;
  auto key = ascii_text(bytes, at + 6, block.end, after, terminated);
  if (!terminated) return damaged("a key of its version resource has no end");
  if (key) block.key = std::move(*key);
  block.value = std::min(aligned(after), block.end);
  return block;
}

// The blocks inside `parent`, after its value (its length counted in letters for text).
Result<std::vector<Block>> children(const Bytes& bytes, const Block& parent) {
  const std::uint64_t value_bytes = parent.text ? 2ull * parent.value_length : parent.value_length;
  if (value_bytes > parent.end - parent.value) return damaged("a value of its version resource does not fit");
  std::vector<Block> blocks;
  for (std::uint64_t at = aligned(parent.value + value_bytes); at < parent.end; at = aligned(blocks.back().end)) {
    auto block = block_at(bytes, at, parent.end);
    if (!block) return fail(block.error());
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace

Result<std::string> read_product_version(std::string_view program) {
  const Bytes file(program);
  auto image = read_headers(file);
  if (!image) return fail(image.error());
  auto resource = version_resource(file, *image);
  if (!resource) return fail(resource.error());
  const Bytes bytes(*resource);

  auto root = block_at(bytes, 0, bytes.size());
  if (!root) return fail(root.error());
  if (root->key != kVersionKey) return damaged("its version resource does not begin with its own key");
  // The fixed part, a binary value, comes before the root's blocks.
  auto sections = children(bytes, *root);
  if (!sections) return fail(sections.error());

  std::optional<std::string> found;
  for (const Block& section : *sections) {
    if (section.key != "StringFileInfo") continue;
    auto tables = children(bytes, section);
    if (!tables) return fail(tables.error());
    for (const Block& table : *tables) {
      auto strings = children(bytes, table);
      if (!strings) return fail(strings.error());
      for (const Block& string : *strings) {
        if (string.key != "ProductVersion") continue;
        // The value runs to its nul; writers disagree on whether its length counts letters or
        // bytes, so that length is not trusted.
        std::uint64_t after = 0;
        bool terminated = false;
        auto value = ascii_text(bytes, string.value, string.end, after, terminated);
        if (!value) return fail("names a product version that is not plain text");
        if (value->empty()) return fail("names an empty product version");
        if (found && *found != *value) return fail("names more than one product version");
        found = std::move(*value);
      }
    }
  }
  if (!found) return fail("names no product version");
  return *found;
}

}  // namespace velmoran
