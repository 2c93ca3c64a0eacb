#pragma once
// The record of what a typing changed on a desktop, kept in a small file beside the typing lock
// while the typing is under way, so that the next launcher puts back what a killed one left.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/keymap_model.hpp"

namespace velmoran::platform::keys {

// Keys with what they held and what typing gave them, the locked group before and the ones
// typing sets, the lock modifiers it cleared.
struct TypingRecord {
  struct Key {
    Keycode code = 0;
    std::vector<Keysym> held;
    std::vector<Keysym> given;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  int group_before = 0;
  // The groups typing locks, one after the other.
  std::vector<int> groups_set;
  unsigned mods_cleared = 0;
  bool operator==(const TypingRecord&) const = default;
};

// "velmoran-typing 1", then "group BEFORE COUNT SET...", "mods CLEARED" and one line a key:
// "key CODE HELD-COUNT HELD... GIVEN-COUNT GIVEN..." (numbers in hexadecimal).
std::string record_text(const TypingRecord& record);
std::optional<TypingRecord> parse_record(const std::string& text);

// Whether a key still holds the symbols typing gave it, as the server reports them (it repeats a
// key's one group in the columns of the next, and gives a lone letter its capital).
bool holds_given(const std::vector<Keysym>& now, const std::vector<Keysym>& given);

// The X server a display name ("[unix/][HOST]:DISPLAY[.SCREEN]") reaches, as "HOST:DISPLAY": one
// name for all its screens and for both spellings of a local connection.
std::string x_server_of(std::string_view display);

// The record's file in `folder` for the X server that the display named `display` reaches.
std::filesystem::path record_path_in(const std::filesystem::path& folder, std::string_view display);

// Written whole under a temporary name and moved into place, so a launcher killed while writing
// leaves the earlier record or this one, never half of one. Whatever lies under the temporary
// name is removed first, and only a new file is written: a pipe or a link there neither holds
// the writer nor leads it elsewhere. False when it could not be written.
bool write_record_file(const std::filesystem::path& path, const TypingRecord& record);

// The record a file holds, and the file removed: none when there is none or it cannot be read
// or parsed (a record that cannot be read names nothing typing could trust: it goes too). Only a
// file under the name itself is read, opened without waiting: a link, a pipe or a device there is
// removed unread.
std::optional<TypingRecord> take_record_file(const std::filesystem::path& path);

}  // namespace velmoran::platform::keys
