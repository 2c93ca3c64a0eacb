#include "launch/config_wtf.hpp"

#include <vector>

#include "app/data_folder.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_word_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first two words of a line (its ending included in `line`).
std::vector<std::string_view> first_two_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size() && words.size() < 2) {
    while (at < line.size() && is_word_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_word_space(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool is_setting_line(std::string_view line, std::string_view key) {
  const auto words = first_two_words(line);
  return words.size() == 2 && equals_ignoring_ascii_case(words[0], "SET") && equals_ignoring_ascii_case(words[1], key);
}

// A line's ending: CRLF, LF or nothing (the last line).
std::string_view line_ending(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return "";
}

}  // namespace

bool is_writable_config_value(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"') return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Result<std::optional<std::string>> edit_config_wtf(std::string_view contents, std::string_view key,
                                                   std::string_view value) {
  if (contents.size() >= 2 && (contents.starts_with("\xFF\xFE") || contents.starts_with("\xFE\xFF"))) {
    return fail(std::string(kUnsupportedConfigEncoding));
  }
  if (contents.find('\0') != std::string_view::npos) return fail(std::string(kUnsupportedConfigEncoding));

  const std::string new_line = "SET " + std::string(key) + " \"" + std::string(value) + "\"";
  const std::string_view file_ending = contents.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  std::string edited;
  edited.reserve(contents.size() + new_line.size() + 2);
  bool replaced = false;
  bool first = true;
  std::size_t at = 0;
  while (at < contents.size()) {
    const std::size_t feed = contents.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? contents.size() : feed + 1;
    const std::string_view line = contents.substr(at, end - at);
    at = end;
    std::string_view words_of = line;
    bool had_mark = false;
    if (first && line.starts_with(kByteOrderMark)) {
      had_mark = true;
      words_of.remove_prefix(kByteOrderMark.size());
    }
    first = false;
    if (is_setting_line(words_of, key)) {
      if (had_mark) edited += kByteOrderMark;
      edited += new_line;
      edited += line_ending(line);
      replaced = true;
    } else {
      edited += line;
    }
  }
  if (!replaced) {
    if (!edited.empty() && edited.back() != '\n') edited += file_ending;
    edited += new_line;
    edited += file_ending;
  }
  if (edited == contents) return std::optional<std::string>();
  return std::optional<std::string>(std::move(edited));
}

Status set_config_wtf_value(HeldFolders& held, std::string_view key, std::string_view value, std::string_view what) {
  // Written between quotation marks without escapes: a quotation mark or a line break would end
  // the setting early and add lines of the value's choosing to the game's configuration.
  if (!is_writable_config_value(value)) {
    return fail("Could not set " + std::string(what) +
                ": the value holds a quotation mark or a control character. The game was not started.");
  }
  const auto refused = [&](const std::string& guard) {
    return fail("Could not set " + std::string(what) + ". " + guard + " The game was not started.");
  };
  // The file the game reads, under whatever letter case it and its folder lie; each folder on
  // the way judged and held, and the file read and changed only inside the folder held. With no
  // WTF folder there is no file to read.
  auto found = held.place(CONFIG_WTF_PATH, nullptr);
  if (!found) return refused(found.error().message);
  std::string contents;
  if (found->folder) {
    if (auto read = found->folder->read_file(found->name, kConfigWtfReadLimit)) {
      contents = std::move(*read);
    } else if (read.error() == platform::file_too_large_error()) {
      return fail(path_text(found->path) + " is larger than " + std::to_string(kConfigWtfReadLimit >> 20) +
                  " MiB, far more than the game's settings take, so the game was not started: move the file out of "
                  "the WTF folder and press PLAY again to let the game write a new one.");
    } else if (!platform::is_no_such_file(read.error())) {
      // A link put there since the file was judged is never read: the guard says why.
      if (auto guarded = HeldFolders::check_entry_in(*found->folder, found->path); !guarded) {
        return refused(guarded.error().message);
      }
      return fail("Could not read " + path_text(found->path) + " to set " + std::string(what) + ": " +
                  platform::file_error_text(read.error()) + ". The game was not started.");
    }
  }
  auto edited = edit_config_wtf(contents, key, value);
  if (!edited) return fail(edited.error());
  if (!*edited) return {};

  bool not_made = false;
  const HeldFolders::MakeFailure make = [&not_made](const std::filesystem::path&, const std::string& error) {
    not_made = true;
    return "Could not create the game configuration folder: " + error;
  };
  auto place = held.place(CONFIG_WTF_PATH, &make);
  if (!place) return not_made ? fail(place.error()) : refused(place.error().message);
  // Judged again right before the write: the read gave the guard a moment to be outrun, and the
  // folder read from must still be the one under its name.
  if (auto guarded = HeldFolders::check_entry_in(*place->folder, place->path); !guarded) {
    return refused(guarded.error().message);
  }
  if (auto in_place = place->folder->still_in_place(); !in_place) return refused(in_place.error().message);
  if (auto written = write_file_atomically_in(*place->folder, place->path, **edited); !written) {
    return fail("Could not set " + std::string(what) + ". " + written.error().message + ". The game was not started.");
  }
  return {};
}

Status set_config_wtf_value(const std::filesystem::path& game_folder, std::string_view key, std::string_view value,
                            std::string_view what) {
  HeldFolders held(game_folder);
  return set_config_wtf_value(held, key, value, what);
}

}  // namespace velmoran
