#pragma once
// The keyboard of an X server as typing reads and changes it: its keymap, a key's symbols, and
// the put-back of what a typing changed.
#include <X11/Xlib.h>

#include <filesystem>
#include <vector>

#include "platform/linux/keymap_model.hpp"
#include "platform/linux/typing_record.hpp"

namespace velmoran::platform::keys {

// The server's keymap as it is now.
KeymapModel read_keymap(Display* display);

// A key's symbols as the server holds them now, without the trailing empty ones.
std::vector<Keysym> key_symbols(Display* display, Keycode code);

// Puts back what `record` names, each key only while it still holds what typing gave it (another
// program, or a new layout, may have changed it since), the group only while it is still one
// typing set, a cleared lock only while it is still off.
void put_back(Display* display, const TypingRecord& record);

// The server announces a changed mapping to a program that uses the keyboard extension only
// through that extension's events, which wine does not read: wine goes on turning keys into
// characters with the table it built when it started. The core event, sent to the game's own
// window (so to its own connection, ahead of the keys that follow), makes it build the table
// again.
void tell_of_new_mapping(Display* display, Window window);

// Puts back what a record file names and removes it.
void put_back_record_file(Display* display, const std::filesystem::path& path);

}  // namespace velmoran::platform::keys
