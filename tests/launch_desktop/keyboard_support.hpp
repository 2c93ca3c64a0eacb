#pragma once
// The player's keyboard as the typing tests set it on their virtual X server: a layout (with
// setxkbmap and the system's keyboard data), its active group and Caps Lock; and the logins that
// must arrive exactly whatever that state is.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmoran::testing {

struct KeyboardState {
  int group = 0;
  bool caps_lock = false;
  bool operator==(const KeyboardState&) const = default;
};

// Sets the layout ("us,ru", variant "intl" or none) and then the state; false when setxkbmap
// failed.
bool set_keyboard(const std::string& layouts, const std::string& variant, KeyboardState state);
KeyboardState keyboard_state();
void set_keyboard_state(KeyboardState state);
// The server's whole keyboard description as xkbcomp writes it.
std::string keymap_dump();
// The lines of two descriptions that differ ("- " before, "+ " after), none when they are equal
// byte for byte.
std::vector<std::string> keymap_changes(const std::string& before, const std::string& after);

// Keys below keycode `end` that carry no symbol now, lowest first.
std::vector<int> keys_without_symbols(int end);
// Gives a key these symbols (none: an empty key), as a player's xmodmap does.
void map_key(int code, const std::vector<unsigned long>& symbols);

// A layout tool that keeps a layout group per window (kbdd, xxkb, a desktop's "layout per
// window"): the first time the keyboard focus moves to a window titled `title` that it has not
// seen, it locks `group` for that window. It acts once, on a connection and a thread of its own.
class LayoutPerWindowTool {
 public:
  LayoutPerWindowTool(std::string title, int group);
  ~LayoutPerWindowTool();
  LayoutPerWindowTool(const LayoutPerWindowTool&) = delete;
  LayoutPerWindowTool& operator=(const LayoutPerWindowTool&) = delete;
  // Whether it has locked its group.
  bool acted() const { return acted_; }

 private:
  std::atomic<bool> acted_{false};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

struct KeyboardCase {
  const char* layouts;
  const char* variant;
  KeyboardState state;
  const char* name;
  const char* password;
  // The player's own change after the layout: the key of `a` types these two ASCII characters
  // instead (`xmodmap -e "keycode 38 = q Q"`).
  const char* key_of_a_types = nullptr;
};

// Sets the case's layout, its own change and then its state.
bool set_keyboard(const KeyboardCase& c);

// Every keyboard state and login of the table, chosen so that each layout, group, lock state and
// login appears with the others it could go wrong with, not every combination.
const std::vector<KeyboardCase>& keyboard_cases();

// A case's words for a failure message: "us,ru group 2 caps demohero".
std::string describe(const KeyboardCase& c);

// What a Windows game is given for the login (WM_CHAR) and the stand-ins log: Ctrl+A as 1, the
// name, Tab as 9, the password, one UTF-16 code unit a line in hexadecimal.
std::vector<std::string> login_chars(const std::string& name, const std::string& password);

}  // namespace velmoran::testing
