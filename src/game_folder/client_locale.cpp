/*
 * Works out a client folder's locale from three sources: the locale line of the settings file, the
 * locale archives and the locale folders. Raw settings text is mapped to a code from LOCALE_CODES
 * before it is compared with what lies on disk. Each public function has one form that makes a
 * fresh PathSpellings and forwards to a second form taking a shared one. Detection can end without
 * an answer, while the preferred locale falls back to a fixed code.
 */
#include "game_folder/client_locale.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

#include "base/ascii_case.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/path_spelling.hpp"
#include "base/unicode_text.hpp"
#include "platform/files.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// Words of valid UTF-8 text, split at runs of characters with the White_Space property.
std::vector<std::string_view> split_words(std::string_view line) {
  // The words are views into the caller's line and live no longer than its text. A word_start of
  // -1 means the scan stands between words.
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  int32_t at = 0;
  int32_t word_start = -1;
  while (at < length) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT gives a negative value for a malformed sequence, which therefore counts as part of a
    // word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word_start >= 0) {
      words.push_back(line.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(start - word_start)));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = start;
    }
  }
  if (word_start >= 0) words.push_back(line.substr(static_cast<std::size_t>(word_start)));
  return words;
}

std::optional<std::string_view> canonical_locale(std::string_view value) {
  const std::string_view trimmed = trim_unicode_space(value);
  for (std::string_view code : LOCALE_CODES) {
    // Returns the table's own spelling rather than the caller's, so later comparisons with
    // contains can be exact. The view points into LOCALE_CODES and does not depend on value.
    if (equals_ignoring_ascii_case(trimmed, code)) return code;
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The preferred locale from what the folder was found to hold: the settings file's locale when
// its archive lies there, else the first installed one.
std::string preferred_of(const std::vector<std::string>& installed, const std::optional<std::string>& configured) {
  if (configured) {
    if (const auto code = canonical_locale(*configured); code && contains(installed, *code)) return std::string(*code);
  }
  if (!installed.empty()) return installed.front();
  // Reached when no locale archive is installed, even if the settings file names a valid code.
  return "enUS";
}

}  // namespace

std::optional<std::string> read_config_wtf_locale(const fs::path& game_folder) {
  PathSpellings spellings;
  return read_config_wtf_locale(spellings, game_folder);
}

std::optional<std::string> read_config_wtf_locale(PathSpellings& spellings, const fs::path& game_folder) {
  // Only a plain file is read: a pipe of that name would never end.
  const auto config = spellings.find(game_folder, CONFIG_WTF_PATH);
  if (!config || !is_regular_file_at(*config)) return std::nullopt;
  const auto bytes = platform::read_whole_file(*config, kConfigWtfReadLimit);
  if (!bytes) return std::nullopt;
  const std::string text = utf8_lossy(*bytes);
  std::size_t at = 0;
  // The bound includes text.size() so that the piece after the final newline, or an empty file, is
  // still handled as a last line; the last flag then ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    const auto words = split_words(line);
    if (words.size() < 2 || !equals_ignoring_ascii_case(words[0], "SET") ||
        !equals_ignoring_ascii_case(words[1], "locale")) {
      if (last) break;
      continue;
    }
    std::string value;
    // Everything after the second word is the value, and runs of white space inside it shrink to
    // one space.
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (i > 2) value.push_back(' ');
      value.append(words[i]);
    }
    const std::size_t first = value.find_first_not_of('"');
    // A locale line with no value, or with nothing but quotes, ends the search with an empty
    // string; nullopt is kept for a file that has no such line or cannot be read.
    if (first == std::string::npos) return std::string();
    const std::size_t final = value.find_last_not_of('"');
    // For the value "enUS" with its quotes, first is 1 and final is 4, so four characters from
    // index 1 remain.
    return value.substr(first, final - first + 1);
  }
  return std::nullopt;
}

std::vector<std::string> installed_locales(const fs::path& data_folder) {
  PathSpellings spellings;
  return installed_locales(spellings, data_folder);
}

std::vector<std::string> installed_locales(PathSpellings& spellings, const fs::path& data_folder) {
  // The Data folder's own name is looked up in its parent too: DATA is the Data folder.
  const std::string data = path_text(data_folder.filename()) + "/";
  std::vector<std::string> codes;
  // Codes come out in LOCALE_CODES order, whatever order the disk lists them in, so the front
  // element used as a fallback is stable.
  for (std::string_view code : LOCALE_CODES) {
    // For a folder named DATA and a code L this is DATA/L/locale-L.MPQ, looked up from the parent
    // of DATA.
    const std::string archive = data + std::string(code) + "/" + locale_archive_name(code);
    if (is_regular_file_in(spellings, data_folder.parent_path(), archive)) codes.emplace_back(code);
  }
  return codes;
}

std::vector<std::string> locale_folders(const fs::path& game_folder) {
  PathSpellings spellings;
  return locale_folders(spellings, game_folder);
}

std::vector<std::string> locale_folders(PathSpellings& spellings, const fs::path& game_folder) {
  const std::string data = std::string(DATA_FOLDER) + "/";
  std::vector<std::string> codes;
  for (std::string_view code : LOCALE_CODES) {
    if (is_folder_in(spellings, game_folder, data + std::string(code))) codes.emplace_back(code);
  }
  return codes;
}

std::optional<std::string> detect_client_locale(const fs::path& game_folder) {
  PathSpellings spellings;
  return detect_client_locale(spellings, game_folder);
}

std::optional<std::string> detect_client_locale(PathSpellings& spellings, const fs::path& game_folder) {
  const auto installed = installed_locales(spellings, game_folder / DATA_FOLDER);
  const auto folders = locale_folders(spellings, game_folder);
  // Read once: the preferred locale below asks the same file.
  const auto value = read_config_wtf_locale(spellings, game_folder);
  if (value) {
    if (const auto code = canonical_locale(*value)) {
      // The folder alone backs up the configured code here; its locale archive may be missing.
      if (!folders.empty() && contains(folders, *code)) return std::string(*code);
      // With no locale folder at all, the configured code is believed only if both marker archives
      // of the client are present.
      if (folders.empty() && has_mop_data(spellings, game_folder)) return std::string(*code);
    }
  }
  // installed is not empty here, so preferred_of gives a code with an archive and never its fixed
  // fallback.
  if (!installed.empty()) return preferred_of(installed, value);
  if (!folders.empty()) return folders.front();
  return std::nullopt;
}

std::string preferred_client_locale(const fs::path& game_folder) {
  PathSpellings spellings;
  return preferred_client_locale(spellings, game_folder);
}

std::string preferred_client_locale(PathSpellings& spellings, const fs::path& game_folder) {
  // Unlike detection, this ignores locale folders without an archive. If the configured code has
  // just a folder and another code has its archive, detect_client_locale returns the first and
  // this returns the second.
  return preferred_of(installed_locales(spellings, game_folder / DATA_FOLDER),
                      read_config_wtf_locale(spellings, game_folder));
}

}  // namespace velmoran
