#include "base/encoding.hpp"

#include <array>
#include <cstdint>

namespace velmoran {
namespace {

// The character as a quoted literal, escaped where it would not read plainly. A byte above
// 0x7F stands for the character of that code point.
std::string quoted_character(unsigned char byte) {
  switch (byte) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F) || byte == 0xAD) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "'\\u{";
    if (byte >= 0x10) text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
    return text + "}'";
  }
  if (byte < 0x80) return std::string("'") + static_cast<char>(byte) + "'";
  // U+0080..U+00FF in UTF-8.
  std::string text = "'";
  text += static_cast<char>(0xC0 | (byte >> 6));
  text += static_cast<char>(0x80 | (byte & 0x3F));
  text += "'";
  return text;
}

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kBase64Table = make_base64_table();

std::unexpected<Failure> invalid_symbol(unsigned char byte, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    if (high < 0) return fail("Invalid character " + quoted_character(text[i]) + " at position " + std::to_string(i));
    const int low = hex_digit_value(text[i + 1]);
    if (low < 0) {
      return fail("Invalid character " + quoted_character(text[i + 1]) + " at position " + std::to_string(i + 1));
    }
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

std::string encode_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

bool is_sha256_hex(std::string_view text) {
  // One look in a table for every byte, with no early way out: a check that runs for each of many
  // thousands of remembered digests is then a load and an and per digit, with no branch.
  static constexpr std::array<unsigned char, 256> kHexDigit = [] {
    std::array<unsigned char, 256> table{};
    for (const char c : std::string_view("0123456789abcdefABCDEF")) table[static_cast<unsigned char>(c)] = 1;
    return table;
  }();
  if (text.size() != 64) return false;
  unsigned char all = 1;
  for (const char c : text) all &= kHexDigit[static_cast<unsigned char>(c)];
  return all != 0;
}

Result<std::string> decode_base64(std::string_view text) {
  // Every byte before the padding must be a symbol of the alphabet.
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto byte = static_cast<unsigned char>(text[symbols]);
    if (kBase64Table[byte] < 0) return invalid_symbol(byte, symbols);
    ++symbols;
  }
  // After the first "=" only "=" may follow; a symbol there makes the padding itself misplaced.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '=') {
      if (kBase64Table[byte] < 0) return invalid_symbol(byte, i);
      return invalid_symbol('=', symbols);
    }
  }
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return fail("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  const std::size_t required_padding = remainder == 0 ? 0 : 4 - remainder;
  if (padding != required_padding) return fail("Invalid padding");

  std::string bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(kBase64Table[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // Bits left over in the last symbol must be zero, or two texts would give the same bytes.
  if (bits > 0 && (accumulator & ((1U << bits) - 1)) != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + ".");
  }
  return bytes;
}

}  // namespace velmoran
