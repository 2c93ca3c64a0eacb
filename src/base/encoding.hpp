#pragma once
// Strict decoders for the text forms of keys, signatures and payloads. Each refuses anything
// that is not exactly the canonical form and says where, so a damaged document is named, never
// half-read.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

// The value of one hexadecimal digit in either case, or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits in either case, two per byte. Refusals: "Odd number of digits";
// "Invalid character {} at position {}" (the character quoted, its zero-based byte position).
Result<std::string> decode_hex(std::string_view text);

// Lower-case hexadecimal of the bytes.
std::string encode_hex(std::string_view bytes);

// True for exactly 64 characters, each 0-9, a-f or A-F.
bool is_sha256_hex(std::string_view text);

// Standard Base64 (RFC 4648 section 4) with canonical "=" padding required, zero bits left over
// in the last symbol, and no other character anywhere. Refusals: "Invalid symbol {}, offset {}."
// (the byte's value in decimal); "Invalid last symbol {}, offset {}."; "Invalid input length: {}"
// (the number of symbols before the padding); "Invalid padding".
Result<std::string> decode_base64(std::string_view text);

}  // namespace velmoran
