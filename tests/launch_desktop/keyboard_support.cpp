/*
 * Puts the X server's keyboard into a chosen layout, key mapping, group and Caps Lock state, reads
 * such state back, and turns a login into the characters expected to arrive. The Xlib helpers each
 * open their own connection and close it again, so what links one call to the next is the state
 * the server holds. For a table case the order is layout, then the changed key, then group and
 * Caps Lock, and the result is read back. Text dumps of the keymap taken before and after a test
 * can be compared line by line. A separate watcher thread imitates a layout tool by polling the
 * focus and locking a group once.
 */
#include "launch_desktop/keyboard_support.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/linux/x_errors.hpp"
#include "support/child_program.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {
namespace {

// Runs a program to its end; true when it ended with 0 within the hang bound.
bool run(std::vector<std::string> arguments) {
  auto program = ChildProgram::start(std::move(arguments), "/dev/null");
  if (!program) return false;
  const auto status = program->wait();
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a program
  // ended by a signal counts as failed.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

bool set_keyboard(const std::string& layouts, const std::string& variant, KeyboardState state) {
  // The variant list has one entry a layout.
  std::string variants = variant;
  // One comma is added for each comma in the layouts, so the variant belongs to the first layout
  // and the others get an empty one: "us,ru" with "intl" gives "intl,", and with no variant ",".
  for (char c : layouts) {
    if (c == ',') variants += ",";
  }
  if (!run({"setxkbmap", "-layout", layouts, "-variant", variants})) return false;
  set_keyboard_state(state);
  // set_keyboard_state() reports nothing, so reading the state back is what shows whether the
  // locks took hold.
  return keyboard_state() == state;
}

bool set_keyboard(const KeyboardCase& c) {
  // The layout is loaded with group 0 and Caps Lock off; the case's own state waits until its key
  // has been changed.
  if (!set_keyboard(c.layouts, c.variant, {})) return false;
  if (c.key_of_a_types != nullptr) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    XCloseDisplay(display);
    // XKeysymToKeycode gives 0 when no key carries the symbol, so a case that changes the key of
    // `a` needs a layout that has one.
    if (code == 0) return false;
    // The keysyms of printable ASCII characters equal their codes, so the characters serve as
    // symbols directly: "qQ" becomes 0x71 unshifted and 0x51 with Shift.
    map_key(code, {static_cast<unsigned long>(c.key_of_a_types[0]), static_cast<unsigned long>(c.key_of_a_types[1])});
  }
  set_keyboard_state(c.state);
  return keyboard_state() == c.state;
}

KeyboardState keyboard_state() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  // Only locked state is read, so a modifier merely held down does not count. Groups count from 0,
  // which makes ru group 1 in "us,ru". Without a display the answer is the default state.
  return KeyboardState{state.locked_group, (state.locked_mods & LockMask) != 0};
}

void set_keyboard_state(KeyboardState state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(state.group));
  // The mask names Caps Lock alone, so other locked modifiers such as Num Lock stay as they are; a
  // value of 0 under that mask unlocks it.
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, state.caps_lock ? LockMask : 0);
  // Returns once the server has handled both requests, so a later read on another connection finds
  // the new state.
  XSync(display, False);
  XCloseDisplay(display);
}

std::vector<int> keys_without_symbols(int end) {
  std::vector<int> found;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return found;
  int low = 0;
  int high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  for (int code = low; map != nullptr && code <= high && code < end; ++code) {
    // The map is one flat array with per_code symbols for each keycode, starting at low: with 7
    // per code, the key low + 2 starts at index 14.
    const KeySym* symbols = map + (code - low) * per_code;
    if (std::all_of(symbols, symbols + per_code, [](KeySym symbol) { return symbol == NoSymbol; })) {
      found.push_back(code);
    }
  }
  if (map != nullptr) XFree(map);
  XCloseDisplay(display);
  return found;
}

void map_key(int code, const std::vector<unsigned long>& symbols) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  std::vector<KeySym> given(symbols.begin(), symbols.end());
  // The request needs at least one symbol per key, so an empty list becomes a single NoSymbol, and
  // keys_without_symbols() then finds the key.
  if (given.empty()) given.push_back(NoSymbol);
  XChangeKeyboardMapping(display, code, static_cast<int>(given.size()), given.data(), 1);
  XSync(display, False);
  XCloseDisplay(display);
}

LayoutPerWindowTool::LayoutPerWindowTool(std::string title, int group) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  Window first = None;
  int revert = 0;
  // The starting focus is read before the thread exists, so any focus change made after the
  // constructor returns counts as a move, however late the thread starts.
  XGetInputFocus(display, &first, &revert);
  watcher_ = std::thread([this, display, first, group, title = std::move(title)] {
    // A window the focus is on may be gone by the time it is asked for its name: the errors of
    // this connection are answers, as the auto-login's own are.
    platform::keys::own_x_errors_of(display);
    const auto titled = [&](Window window) {
      char* name = nullptr;
      // None and PointerRoot are special focus values and not windows with a name, so they are
      // turned away before XFetchName.
      if (window == None || window == PointerRoot || XFetchName(display, window, &name) == 0 || name == nullptr) {
        return false;
      }
      const bool same = title == name;
      XFree(name);
      return same;
    };
    // The deadline ends the thread even when the window never appears.
    const auto end = std::chrono::steady_clock::now() + hang_bound();
    // By its moves, not by window ids: the server gives a new client's windows the ids of a
    // client that left.
    Window last = first;
    bool moved = false;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      Window focus = None;
      int how = 0;
      XGetInputFocus(display, &focus, &how);
      // Once set, moved stays set: a window may take the focus before it has its title, and it
      // must still be recognised on a later round when the focus is no longer changing. A matching
      // window focused from the start does not count until the focus has moved.
      moved = moved || focus != last;
      last = focus;
      if (moved && titled(focus)) {
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
        // The group is locked on the server before acted_ is set, so whoever sees acted() return
        // true can rely on the lock having been made.
        XSync(display, False);
        acted_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::keys::release_x_errors_of(display);
    XCloseDisplay(display);
  });
}

LayoutPerWindowTool::~LayoutPerWindowTool() {
  stop_ = true;
  // The thread uses this object's members, so it must end before they are destroyed. It is not
  // joinable when the constructor found no display, and joining it then would throw.
  if (watcher_.joinable()) watcher_.join();
}

std::string keymap_dump() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return {};
  char name[] = "/tmp/velmoran-keymap-XXXXXX";
  // mkstemp replaces the X's in name and creates the file; the descriptor is not needed, as
  // xkbcomp writes by path. An empty dump means that a step failed.
  const int file = ::mkstemp(name);
  if (file < 0) return {};
  ::close(file);
  std::string out;
  if (run({"xkbcomp", "-xkb", display, name})) {
    std::ifstream in(name, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::unlink(name);
  return out;
}

std::vector<std::string> keymap_changes(const std::string& before, const std::string& after) {
  if (before == after) return {};
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    // What follows the last newline is kept even when empty, so "a\nb\n" splits into "a", "b" and
    // "", and a missing final newline shows up as a difference.
    out.push_back(text.substr(start));
    return out;
  };
  const auto a = lines(before);
  const auto b = lines(after);
  std::vector<std::string> changes;
  for (const auto& line : a) {
    // Lines are looked up anywhere in the other text, so a moved line is not listed, while an
    // edited one appears twice: its old form with "- " and its new form with "+ ".
    if (std::find(b.begin(), b.end(), line) == b.end()) changes.push_back("- " + line);
  }
  for (const auto& line : b) {
    if (std::find(a.begin(), a.end(), line) == a.end()) changes.push_back("+ " + line);
  }
  // The texts are known to differ here, and an empty result would read as equal. "a\nb" against
  // "b\na" gets this entry.
  if (changes.empty()) changes.push_back("(the same lines in another order)");
  return changes;
}

const std::vector<KeyboardCase>& keyboard_cases() {
  // Logins: ASCII with symbols; Latin-1 the layout has or lacks; characters behind dead keys;
  // six characters jp lacks; Cyrillic, on Cyrillic keyboards and on Latin ones.
  static const char* const ascii_name = "demohero";
  static const char* const ascii_password = "Pass-word_123!@#";
  static const char* const latin_name = "H\u00e9\u00df \u00fc\u00f6";
  static const char* const dead_name = "h\u00ebro";
  static const char* const dead_password = "pass^word";
  static const char* const grave = "it`s";
  static const char* const six_name = "\u00e9\u00e8\u00ea\u00eb";
  static const char* const six_password = "\u00f6\u00f5-1";
  static const char* const cyrillic_name = "\u0418\u0433\u0440\u043e\u043a";
  static const char* const cyrillic_password = "\u043f\u0430\u0440\u043e\u043b\u044c";
  // ф lies where A lies on a Latin keyboard.
  static const char* const cyrillic_place_of_a = "\u0444\u0430\u0440\u0430\u043e\u043d";
  static const char* const cyrillic_long = "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435" "1";
  // Each row gives layouts, variant, {group from 0, Caps Lock}, name and password, with the
  // optional key change last. {"us,ru", "", {1, true}, ...} thus starts on ru with Caps Lock on.
  static const std::vector<KeyboardCase> cases = {
      {"us", "", {0, false}, ascii_name, ascii_password},
      {"us", "", {0, true}, ascii_name, ascii_password},
      {"us", "", {0, true}, cyrillic_name, cyrillic_password},
      {"de", "", {0, true}, latin_name, ascii_password},
      {"de", "", {0, false}, dead_name, dead_password},
      {"fr", "", {0, false}, dead_name, dead_password},
      {"fr", "", {0, true}, six_name, six_password},
      {"us", "intl", {0, false}, grave, dead_password},
      {"us", "intl", {0, true}, latin_name, grave},
      {"jp", "", {0, false}, six_name, six_password},
      {"jp", "", {0, true}, ascii_name, ascii_password},
      {"ru", "", {0, false}, cyrillic_name, cyrillic_place_of_a},
      {"ru", "", {0, true}, cyrillic_long, cyrillic_password},
      {"us,ru", "", {1, false}, ascii_name, ascii_password},
      {"us,ru", "", {1, true}, cyrillic_name, cyrillic_password},
      {"us,ru", "", {0, false}, ascii_name, cyrillic_long},
      {"de,ru", "", {1, false}, latin_name, ascii_password},
      {"de,ru", "", {0, true}, cyrillic_name, cyrillic_long},
      {"de,ru", "", {1, true}, dead_name, dead_password},
      // No key types a Latin a: select-all and the login's a share a spare key.
      {"gr", "", {0, false}, "anna", ascii_password},
      {"ru", "", {0, true}, ascii_name, ascii_password},
      {"us", "", {0, false}, "anna", ascii_password, "qQ"},
  };
  return cases;
}

std::string describe(const KeyboardCase& c) {
  std::string text = c.layouts;
  if (c.variant[0] != '\0') text += std::string("(") + c.variant + ")";
  if (c.key_of_a_types != nullptr) text += std::string(" a-key=") + c.key_of_a_types;
  // The group is printed counting from 1. The row with "qQ" reads "us a-key=qQ group 1 anna /
  // Pass-word_123!@#".
  text += " group " + std::to_string(c.state.group + 1) + (c.state.caps_lock ? " caps " : " ");
  return text + c.name + " / " + c.password;
}

std::vector<std::string> login_chars(const std::string& name, const std::string& password) {
  std::vector<std::string> lines;
  const auto add = [&lines](unsigned unit) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", unit);
    lines.emplace_back(text);
  };
  // UTF-8 to UTF-16 code units.
  const auto add_text = [&add](const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The lead byte tells the length of the sequence; the text is expected to be valid UTF-8, as
      // nothing here rejects a stray byte.
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // The mask keeps the lead byte's payload bits, and each following byte adds six. For é,
      // bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives e9.
      unsigned value = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length && i + k < text.size(); ++k) value = (value << 6) | (text[i + k] & 0x3F);
      i += length;
      if (value >= 0x10000) {
        // Values above 0xFFFF take two units, a high and a low surrogate: 0x1F600 less 0x10000 is
        // 0xF600, which gives d83d and de00.
        add(0xD800 + ((value - 0x10000) >> 10));
        add(0xDC00 + ((value - 0x10000) & 0x3FF));
      } else {
        add(value);
      }
    }
  };
  // Name "anna" with password "x" gives 1, 61, 6e, 6e, 61, 9, 78; the 1 and the 9 are there even
  // for empty texts.
  add(1);
  add_text(name);
  add(9);
  add_text(password);
  return lines;
}

}  // namespace velmoran::testing
