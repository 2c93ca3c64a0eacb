#pragma once
// What a later launcher start does to the running launcher's window.
#include <chrono>
#include <optional>

namespace velmoran::shell {

struct WindowState {
  bool minimized = false;
  bool foreground = false;  // the window has the keyboard focus of the desktop
  // The window was not there yet when the later start looked first: the player never saw it in
  // front, so starting again cannot have meant "out of the way".
  bool came_later = false;
};

enum class WindowAction {
  Nothing,          // there is no window (yet)
  RestoreAndFocus,  // show it restored and bring it to the front
  Minimize,         // it already was in front
};

// How long a later start waits for the window of a launcher that is still starting (it holds the
// single-instance name but has no window yet) before it gives up and changes nothing.
inline constexpr std::chrono::milliseconds kRunningWindowWait{30'000};

// A minimised window is restored and brought forward; one in front is minimised, unless it came
// only while the later start waited; any other is restored and brought forward.
WindowAction choose_window_action(const std::optional<WindowState>& window);

}  // namespace velmoran::shell
