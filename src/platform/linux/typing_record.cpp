/*
 * Turns the record of a typing into text and back, and keeps it in one file per X server. Writing
 * goes through a temporary file that is renamed into place; taking reads the file, checks it and
 * removes it. The comparison of symbols tells whoever restores a key whether it still has what the
 * record says it was given.
 */
#include "platform/linux/typing_record.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

#include "platform/linux/entry_stat.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform::keys {
namespace {

// A record names a few dozen keys; anything much longer is no record of ours.
constexpr std::uint64_t kRecordReadLimit = 64 << 10;

}  // namespace

// Each list is preceded by its length, so the reader knows where it ends. Code 38 that held 0x61
// and was given 0x41 and 0x42 becomes "key 26 1 61 2 41 42".
std::string record_text(const TypingRecord& record) {
  std::ostringstream out;
  out << std::hex << "velmoran-typing 1\n"
      << "group " << record.group_before << " " << record.groups_set.size();
  for (int g : record.groups_set) out << " " << g;
  out << "\n"
      << "mods " << record.mods_cleared << "\n";
  for (const auto& key : record.keys) {
    out << "key " << unsigned{key.code} << " " << key.held.size();
    for (Keysym s : key.held) out << " " << s;
    out << " " << key.given.size();
    for (Keysym s : key.given) out << " " << s;
    out << "\n";
  }
  return out.str();
}

// Reads word by word, so line ends count only as spaces. An unknown word, a missing number or a
// value out of range rejects the whole record; a header with nothing after it gives an empty one.
std::optional<TypingRecord> parse_record(const std::string& text) {
  std::istringstream in(text);
  in >> std::hex;
  std::string word;
  unsigned version = 0;
  if (!(in >> word >> version) || word != "velmoran-typing" || version != 1) return std::nullopt;
  TypingRecord record;
  while (in >> word) {
    if (word == "group") {
      std::size_t count = 0;
      // Counts are checked before their loops, so a damaged file cannot make a list grow without
      // bound. X has at most four groups, numbered 0 to 3.
      if (!(in >> record.group_before >> count) || count > 4) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) {
        int g = 0;
        if (!(in >> g) || g < 0 || g > 3) return std::nullopt;
        record.groups_set.push_back(g);
      }
    } else if (word == "mods") {
      if (!(in >> record.mods_cleared)) return std::nullopt;
    } else if (word == "key") {
      TypingRecord::Key key;
      unsigned code = 0;
      std::size_t count = 0;
      if (!(in >> code) || code > 255) return std::nullopt;
      // The check above keeps the code within 8 bits, so the cast does not turn it into another
      // key.
      key.code = static_cast<Keycode>(code);
      for (auto* list : {&key.held, &key.given}) {
        if (!(in >> count) || count > 64) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
          Keysym symbol = 0;
          if (!(in >> symbol)) return std::nullopt;
          list->push_back(symbol);
        }
      }
      record.keys.push_back(std::move(key));
    } else {
      return std::nullopt;
    }
  }
  return record;
}

// The first column must match exactly; later ones may be empty or repeat an allowed symbol. Given
// only 0x61, the columns 0x61 0x41 0x61 0x41 pass because 0x41 is its capital, while 0x61 0x62
// fails.
bool holds_given(const std::vector<Keysym>& now, const std::vector<Keysym>& given) {
  if (now.empty() || given.empty()) return false;
  std::vector<Keysym> allowed = given;
  // The capital is allowed only when no second symbol was given, since only then does the server
  // fill it in. For a symbol without case XConvertCase returns the symbol itself, which adds
  // nothing new.
  if (given.size() < 2 || given[1] == kNoSymbol) {
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(given[0], &lower, &upper);
    allowed.push_back(static_cast<Keysym>(upper));
  }
  if (now[0] != given[0]) return false;
  for (std::size_t column = 1; column < now.size(); ++column) {
    const Keysym at = now[column];
    // A second symbol that was given must stand in the second column itself; finding it somewhere
    // in the allowed list is not enough.
    if (column == 1 && given.size() > 1 && given[1] != kNoSymbol && at != given[1]) return false;
    if (at != kNoSymbol && std::find(allowed.begin(), allowed.end(), at) == allowed.end()) return false;
  }
  return true;
}

// So ":0.1", "unix:0" and "unix/:0" all become ":0", and "desk:10.2" becomes "desk:10". A name
// without a colon comes back unchanged.
std::string x_server_of(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  // A local connection, named or not.
  if (host.starts_with("unix/")) host.remove_prefix(5);
  if (host == "unix") host = {};
  return std::string(host) + ":" + std::string(number);
}

std::filesystem::path record_path_in(const std::filesystem::path& folder, std::string_view display) {
  std::string tag;
  for (const char c : x_server_of(display)) {
    // A slash or colon from the display name must not reach the file name: ":0" gives
    // "velmoran-typing-_0.keys".
    tag.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_');
  }
  return folder / ("velmoran-typing-" + tag + ".keys");
}

bool write_record_file(const std::filesystem::path& path, const TypingRecord& record) {
  const std::filesystem::path temporary = path.string() + ".new";
  // A new file of its own, whatever lies under the name (a pipe would hold the open, a link
  // would lead elsewhere): what is there goes, and the open takes only a file it made.
  ::unlink(temporary.c_str());
  const UniqueHandle file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::string text = record_text(record);
  // A short write counts as failure. The data is flushed before the rename, so the final name is
  // not given to contents still waiting to be written.
  const bool written =
      ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(file.get()) == 0;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<TypingRecord> take_record_file(const std::filesystem::path& path) {
  // Only a file of that name is read, never what a link there leads to, and the open waits on
  // nothing (a pipe without a writer).
  const UniqueHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // With no file there is nothing to remove. Other failures, such as a link refused by O_NOFOLLOW,
  // go on to the unlink below and return none.
  if (!file && errno == ENOENT) return std::nullopt;
  std::optional<TypingRecord> record;
  struct stat info {};
  if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (const auto text = read_whole_open_file(file.get(), static_cast<std::uint64_t>(info.st_size), kRecordReadLimit)) {
      record = parse_record(*text);
    }
  }
  ::unlink(path.c_str());
  return record;
}

}  // namespace velmoran::platform::keys
