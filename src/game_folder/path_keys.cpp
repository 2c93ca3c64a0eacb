#include "game_folder/path_keys.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <vector>

#include "base/ascii_case.hpp"
#include "game_folder/client_model.hpp"
#include "base/unicode_text.hpp"

namespace velmoran {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The ordinary name components of a path read by the Windows rules: "\" and "/" both separate,
// a leading drive ("C:"), network ("\\server\share") or extended-length/device prefix ("\\?\",
// "\\.\") and the root are not names, nor are "." and "..".
std::vector<std::string_view> windows_name_components(std::string_view p) {
  const std::size_t n = p.size();
  std::size_t i = 0;
  auto next_component = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < n && !is_separator(p[i])) ++i;
    const std::string_view piece = p.substr(start, i - start);
    if (i < n) ++i;  // the separator after it
    return piece;
  };
  if (n >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    i = 2;
    if (i < n && p[i] == '?' && (i + 1 == n || is_separator(p[i + 1]))) {
      i = std::min(i + 2, n);
      const std::string_view kind = next_component();
      if (equals_ignoring_ascii_case(kind, "UNC")) {
        next_component();  // server
        next_component();  // share
      }
      // Otherwise the component was the drive ("C:") or the verbatim name: not a name either way.
    } else if (i < n && p[i] == '.' && (i + 1 == n || is_separator(p[i + 1]))) {
      i = std::min(i + 2, n);
      next_component();  // device
    } else {
      next_component();  // server
      next_component();  // share
    }
  } else if (n >= 2 && is_ascii_letter(p[0]) && p[1] == ':') {
    i = 2;
  }
  std::vector<std::string_view> names;
  while (i < n) {
    const std::string_view piece = next_component();
    if (piece.empty() || piece == "." || piece == "..") continue;
    names.push_back(piece);
  }
  return names;
}

// Names that Windows opens as a device, or as another file, whatever folder they stand in.
bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Every such name is three letters, or three and a digit of one or two bytes: any other stem
  // is none of them, which settles nearly every name without a copy.
  if (stem.size() < 3 || stem.size() > 5) return false;
  const std::string lower = ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  for (std::string_view name : kPlain) {
    if (lower == name) return true;
  }
  static constexpr std::array<std::string_view, 13> kDigits{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                            "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (std::string_view port : {std::string_view("com"), std::string_view("lpt")}) {
    if (!lower.starts_with(port)) continue;
    const std::string_view rest = std::string_view(lower).substr(port.size());
    for (std::string_view digit : kDigits) {
      if (rest == digit) return true;
    }
  }
  return false;
}

// A component that Windows would not read as the plain file of that name: an alternate data
// stream ("x:stream"), a name whose final dots or blanks Windows drops, a device name, or a NUL
// that would cut the name short.
bool names_another_file(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  if (component.find('\0') != std::string_view::npos) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  return is_reserved_device_name(component);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string normalize_folder_key_text(std::string_view folder) {
  std::string text = utf8_lossy(folder);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::string key = unicode_lower(text);
  if (key.size() > 7 && key.starts_with("//?/unc/")) return "//" + key.substr(8);
  if (key.size() >= 6 && key.starts_with("//?/") && is_ascii_letter(key[4]) && key[5] == ':' &&
      (key.size() == 6 || key[6] == '/')) {
    return key.substr(4);
  }
  return key;
}

std::string normalize_folder_key(const std::filesystem::path& folder) {
  return normalize_folder_key_text(path_text(folder));
}

std::string relative_path_key_text(std::string_view relative) {
  const std::string text = utf8_lossy(relative);
  // Made in place, in room for the whole text: a list's every path is keyed on each pass.
  std::string key;
  key.reserve(text.size());
  for (std::string_view name : windows_name_components(text)) {
    if (!key.empty()) key.push_back('/');
    key.append(name);
  }
  for (char& c : key) c = ascii_lower(c);
  return key;
}

std::string relative_path_key(const std::filesystem::path& relative) {
  return relative_path_key_text(path_text(relative));
}

std::string slash_separated(const std::filesystem::path& relative) {
  std::string text;
  for (const std::filesystem::path& part : relative) {
    if (!text.empty()) text += "/";
    text += path_text(part);
  }
  return text;
}

Result<std::string> normalize_manifest_path(std::string_view hosted_path) {
  auto escapes = [&] { return fail("Manifest path escapes game directory: " + std::string(hosted_path)); };
  std::string text(hosted_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // A network or device prefix, a root, or a drive designator (also "C:x", relative to the
  // drive's current folder) all lead outside the folder.
  if (text.starts_with('/')) return escapes();
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return escapes();
  std::string kept;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || names_another_file(piece)) return escapes();
    if (!kept.empty()) kept.push_back('/');
    kept.append(piece);
  }
  if (kept.empty()) return fail("Manifest path is empty");
  return kept;
}

bool applies_to_locale(std::string_view hosted_path, std::string_view locale) {
  if (hosted_path.empty()) return true;
  // Read in place, both separators alike and letters compared ignoring ASCII case: a list's every
  // path is asked on each pass.
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (hosted_path.size() < 5 || !equals_ignoring_ascii_case(hosted_path.substr(0, 4), "data") ||
      !separator(hosted_path[4])) {
    return true;
  }
  const std::string_view rest = hosted_path.substr(5);
  const std::string_view segment = rest.substr(0, rest.find_first_of("/\\"));
  for (std::string_view code : LOCALE_CODES) {
    if (equals_ignoring_ascii_case(segment, code)) return equals_ignoring_ascii_case(segment, locale);
  }
  return true;
}

}  // namespace velmoran
