#include "base/unicode_text.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace velmoran {
namespace {

constexpr std::array<char32_t, 25> kWhiteSpace{
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
  for (char32_t w : kWhiteSpace) {
    if (w == c) return true;
  }
  return false;
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Strict UTF-8 decoding of one character; none for an invalid sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  const std::size_t len = json::utf8_sequence_length(s, i);
  if (len == 0) return std::nullopt;
  char32_t code = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return Decoded{code, len};
}

// Length of the invalid run to replace by one U+FFFD: a cut-short sequence counts as one.
std::size_t invalid_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t want = (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3 : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 1;
  std::size_t k = 1;
  while (k < want && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(text, start);
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
  // Nearly every text met is plain ASCII (paths, names, messages), which is valid UTF-8 as it is:
  // one look at every byte, with no early way out, settles that far faster than decoding each
  // character, and path_text asks it of every path shown or used as a key.
  unsigned char seen = 0;
  for (const char c : bytes) seen |= static_cast<unsigned char>(c);
  if (seen < 0x80) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (auto d = decode_at(bytes, i)) {
      out.append(bytes.substr(i, d->length));
      i += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_length(bytes, i);
    }
  }
  return out;
}

#ifdef _WIN32
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 (a Windows path) as UTF-8, with U+FFFD for every unpaired surrogate.
std::string utf16_lossy(std::wstring_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf16_lossy(path.native()); }

std::filesystem::path utf8_path(std::string_view text) {
  // Invalid UTF-8 names no Windows file; its U+FFFD form keeps the conversion from failing.
  const std::string valid = utf8_lossy(text);
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}
#else
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(text); }
#endif

}  // namespace velmoran
