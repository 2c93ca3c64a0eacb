#pragma once
// The desktop as the auto-login needs it: the visible top-level window of a process, bringing it
// to the front, and typing into whatever has the keyboard focus. Every keystroke is sent only
// after checking that the keys would reach the given window (the focus is there; on X11 only on
// windows the game's own process made, on any of its connections) and that no other program
// holds the keyboard. What the desktop cannot show stays unchecked: a program that only listens
// to the keys, or one waiting for them with a passive grab (X11) or a low-level keyboard hook
// (Windows), gets them too.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

namespace velmoran::platform {

using WindowHandle = std::uint64_t;

enum class Keystroke {
  SelectAll,  // Ctrl+A
  NextField,  // Tab
};

enum class KeystrokeResult {
  Sent,
  // Another window has the focus: nothing was sent.
  NotInFront,
  // Another program holds the keyboard (a screen locker, an open menu, a hot-key tool), so keys
  // would reach it whatever has the focus: nothing was sent.
  KeyboardHeld,
  // The character cannot be typed on this desktop: nothing was sent.
  Untypable,
};

class GameDesktop {
 public:
  // A connection to the player's desktop; none when there is none (no display).
  static std::unique_ptr<GameDesktop> open();
  virtual ~GameDesktop() = default;

  // The first visible top-level window that the process itself made, as the system reports the
  // window's owner (never what a window says of itself).
  virtual std::optional<WindowHandle> find_process_window(std::uint32_t process_id) = 0;
  // Restores the window and asks for it to become the foreground window; false when the
  // request could not be made.
  virtual bool bring_to_front(WindowHandle window) = 0;
  // True when the window, or a window inside it, has the keyboard focus (on X11: a window inside
  // it that the same process made).
  virtual bool is_in_front(WindowHandle window) = 0;
  // A key combination, pressed and released, when `window` is in front and the keyboard free.
  virtual KeystrokeResult press(WindowHandle window, Keystroke keystroke) = 0;
  // One character of the account name or the password, pressed and released, when `window` is in
  // front and the keyboard free.
  virtual KeystrokeResult type_character(WindowHandle window, char32_t character) = 0;
  // True when the whole login can be typed on this keyboard whatever its state: every character
  // is on a key of some layout group (never through a dead key) or a spare key can be given it.
  // Changes nothing; needs no window.
  virtual bool can_type(std::u32string_view name, std::u32string_view password) = 0;
  // Makes ready to type the login into `window`: only one typing at a time on this desktop (it
  // waits for another to end), key mappings a launcher that ended mid-typing left are put back,
  // spare keys get the characters the keyboard lacks (and the game is told, so that it has taken
  // in the new mappings before any key is sent), and the lock keys and layout group are set for
  // the typing: one group for every key of the login, since the game turns a key into a character
  // some time after it arrived, with the group the latest key came in. Untypable, with nothing
  // changed, when can_type is false; KeyboardHeld when another typing did not end in time.
  virtual KeystrokeResult prepare_typing(WindowHandle window, std::u32string_view name,
                                         std::u32string_view password) = 0;
  // Waits `time`, what the game may take to read the keys sent, and tells whether `window` kept
  // the keyboard focus all that while: a game that loses it before it has read its keys may lose
  // them.
  virtual bool keeps_focus_for(WindowHandle window, std::chrono::milliseconds time) = 0;
  // True while typing has given some spare key a character.
  virtual bool changed_key_mappings() const = 0;
  // How long the game may take to read a key once it was sent: a process that ends while it types
  // waits that long after its last key sent with a changed mapping before it puts the mapping
  // back. Nothing waits by default.
  virtual void set_key_read_time(std::chrono::milliseconds time) { (void)time; }
  // Puts back what the typing changed, key by key only where the key still holds what typing gave
  // it, and the locks and group likewise, tells the game's program and lets the next typing in
  // (also done when the desktop is closed).
  virtual void restore_key_mappings() = 0;
};

// Puts back key mappings, locks and group that a typing of a launcher that ended before it could
// (killed, or ending now while it types) left on the desktop, where they still hold what it set.
// Nothing when no typing left any, or another process's typing is still under way.
void put_back_left_key_mappings();
// For a process that is ending: no typing of this process sends another key, and what one
// under way changed is put back, as is what another left. It waits for a keystroke under way and
// for the game to read the last key, each within a bound.
void end_typing_for_good();

}  // namespace velmoran::platform
