// The desktop on Windows: top-level windows found with EnumWindows, keystrokes sent with
// SendInput. Characters are typed as Unicode input, so no key mapping ever changes. Windows has
// no lock on the focus like an X server grab: the foreground window is checked right before each
// key, and the time between the check and the key is one call. Only the foreground window is
// checked, not which process made the window inside it that has the focus. SendInput's keys also
// pass every low-level keyboard hook and raw-input listener on the desktop, which no call can
// list: those see the login whatever is checked here.
//
// Select-all and Tab go out as their keys where the game's keyboard layout turns them into the
// character a player's keys would give (Ctrl+A: U+0001, Tab: U+0009). A layout may lack the key
// or give it another character: wine on a Russian-only X keyboard puts the virtual key A on a key
// that gives a line feed with Ctrl, and on a Greek-only one on a key that gives nothing, so the
// field would keep its old text or receive a line break. There the character itself goes out as
// Unicode input, inside the same Ctrl press.
#include "platform/game_window.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace velmoran::platform {
namespace {

HWND window_of(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

struct WindowSearch {
  DWORD process_id = 0;
  HWND found = nullptr;
};

BOOL CALLBACK consider_window(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner_process = 0;
  ::GetWindowThreadProcessId(window, &owner_process);
  if (owner_process != search->process_id || !::IsWindowVisible(window)) return TRUE;
  if (::GetWindow(window, GW_OWNER) != nullptr) return TRUE;  // a dialog of another window
  search->found = window;
  return FALSE;
}

INPUT key_input(WORD virtual_key, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  return input;
}

// A key combination and the character it gives the focused field.
struct Chord {
  WORD key;
  bool control;
  wchar_t character;
};

// Whether the keyboard layout of the thread that made the window has a key for the chord's
// virtual key and turns it into the chord's character, as TranslateMessage in that thread will.
// Each thread has a layout of its own, and the player may switch it right before the keys go out.
bool layout_gives(HWND window, const Chord& chord) {
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  if (thread == 0) return false;
  const HKL layout = ::GetKeyboardLayout(thread);
  const UINT scan = ::MapVirtualKeyExW(chord.key, MAPVK_VK_TO_VSC, layout);
  if (scan == 0) return false;
  BYTE state[256] = {};
  if (chord.control) state[VK_CONTROL] = 0x80;
  WCHAR given[4] = {};
  // Flag 4: the question leaves this thread's dead-key state as it was.
  return ::ToUnicodeEx(chord.key, scan, state, given, 4, 4, layout) == 1 && given[0] == chord.character;
}

class WindowsDesktop final : public GameDesktop {
 public:
  std::optional<WindowHandle> find_process_window(std::uint32_t process_id) override {
    WindowSearch search{process_id, nullptr};
    ::EnumWindows(&consider_window, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return std::nullopt;
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(search.found));
  }

  bool bring_to_front(WindowHandle handle) override {
    HWND window = window_of(handle);
    if (!::IsWindow(window)) return false;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    return ::SetForegroundWindow(window) != FALSE;
  }

  bool is_in_front(WindowHandle handle) override {
    HWND window = window_of(handle);
    HWND front = ::GetForegroundWindow();
    return front != nullptr && (front == window || ::IsChild(window, front));
  }

  KeystrokeResult press(WindowHandle window, Keystroke keystroke) override {
    const Chord chord = keystroke == Keystroke::SelectAll ? Chord{'A', true, 0x01} : Chord{VK_TAB, false, 0x09};
    std::array<INPUT, 4> inputs{};
    UINT count = 0;
    if (chord.control) inputs[count++] = key_input(VK_CONTROL, 0, 0);
    if (layout_gives(window_of(window), chord)) {
      inputs[count++] = key_input(chord.key, 0, 0);
      inputs[count++] = key_input(chord.key, 0, KEYEVENTF_KEYUP);
    } else {
      inputs[count++] = key_input(0, chord.character, KEYEVENTF_UNICODE);
      inputs[count++] = key_input(0, chord.character, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
    if (chord.control) inputs[count++] = key_input(VK_CONTROL, 0, KEYEVENTF_KEYUP);
    return send_when_in_front(window, inputs.data(), count);
  }

  KeystrokeResult type_character(WindowHandle window, char32_t character) override {
    if (!unicode_text(std::u32string_view(&character, 1))) return KeystrokeResult::Untypable;
    std::array<INPUT, 4> inputs{};
    UINT count = 0;
    auto add_unit = [&](WORD unit) {
      inputs[count++] = key_input(0, unit, KEYEVENTF_UNICODE);
      inputs[count++] = key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    };
    if (character >= 0x10000) {
      const char32_t v = character - 0x10000;
      add_unit(static_cast<WORD>(0xD800 + (v >> 10)));
      add_unit(static_cast<WORD>(0xDC00 + (v & 0x3FF)));
    } else {
      add_unit(static_cast<WORD>(character));
    }
    return send_when_in_front(window, inputs.data(), count);
  }

  // Unicode input needs no key of the keyboard: nothing to prepare, change or put back.
  bool can_type(std::u32string_view name, std::u32string_view password) override {
    return unicode_text(name) && unicode_text(password);
  }
  KeystrokeResult prepare_typing(WindowHandle, std::u32string_view name, std::u32string_view password) override {
    return can_type(name, password) ? KeystrokeResult::Sent : KeystrokeResult::Untypable;
  }
  bool keeps_focus_for(WindowHandle window, std::chrono::milliseconds time) override {
    const auto end = std::chrono::steady_clock::now() + time;
    bool kept = true;
    for (;;) {
      kept = kept && is_in_front(window);
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return kept;
      ::Sleep(static_cast<DWORD>(std::min<long long>(
          10, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1)));
    }
  }
  bool changed_key_mappings() const override { return false; }
  void restore_key_mappings() override {}

 private:
  static bool unicode_text(std::u32string_view text) {
    for (char32_t character : text) {
      if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return false;
    }
    return true;
  }

  KeystrokeResult send_when_in_front(WindowHandle window, INPUT* inputs, UINT count) {
    if (!is_in_front(window)) return KeystrokeResult::NotInFront;
    // SendInput inserts the events with no other input between them; it inserts fewer (none)
    // when input is blocked, by a program of a higher integrity level or the secure desktop.
    if (::SendInput(count, inputs, sizeof(INPUT)) != count) return KeystrokeResult::KeyboardHeld;
    return KeystrokeResult::Sent;
  }
};

}  // namespace

std::unique_ptr<GameDesktop> GameDesktop::open() { return std::make_unique<WindowsDesktop>(); }

// Unicode input changes no mapping that could be left behind.
void put_back_left_key_mappings() {}
void end_typing_for_good() {}

}  // namespace velmoran::platform
