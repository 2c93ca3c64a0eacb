#pragma once
// The desktop as the auto-login needs it: the visible top-level window of a process, bringing it
// to the front, and typing into whatever has the keyboard focus. Every keystroke is sent only
// after checking that the keys would reach the given window (the focus is there; on X11 only on
// windows the game's own process made, on any of its connections) and that no other program
// holds the keyboard. What the desktop cannot show stays unchecked: a program that only listens
// to the keys, or one waiting for them with a passive grab (X11) or a low-level keyboard hook
// (Windows), gets them too.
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
  // One Unicode character, pressed and released, when `window` is in front and the keyboard
  // free. A character the keyboard lacks is typed through the spare key prepare_characters gave it.
  virtual KeystrokeResult type_character(WindowHandle window, char32_t character) = 0;
  // True when every character of `text` can be typed: it is on the keyboard, or a spare key can
  // be given it. Changes nothing; needs no window.
  virtual bool can_type(std::u32string_view text) = 0;
  // Gives spare keys the characters of `text` that the keyboard lacks, ahead of the typing, and
  // tells the program of `window` that the keyboard changed, so that it has taken in the new
  // mappings before any key is sent. False, with nothing changed, when can_type is false.
  virtual bool prepare_characters(WindowHandle window, std::u32string_view text) = 0;
  // True while typing has changed some key's mapping.
  virtual bool changed_key_mappings() const = 0;
  // Puts back every key mapping that typing changed and tells the game's program (also done when
  // the desktop is closed).
  virtual void restore_key_mappings() = 0;
};

}  // namespace velmoran::platform
