#pragma once
// What a later launcher start does to the running launcher's window.
#include <optional>

namespace velmoran::shell {

struct WindowState {
  bool minimized = false;
  bool foreground = false;  // the window has the keyboard focus of the desktop
};

enum class WindowAction {
  Nothing,          // there is no window (yet)
  RestoreAndFocus,  // show it restored and bring it to the front
  Minimize,         // it already was in front
};

// A minimised window is restored and brought forward; one in front is minimised; any other is
// restored and brought forward.
WindowAction choose_window_action(const std::optional<WindowState>& window);

}  // namespace velmoran::shell
