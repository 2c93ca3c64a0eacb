/*
 * Picks the action from the window's state alone; the minimised test comes first, so it wins over
 * the foreground flag.
 */
#include "shell/instance_activation.hpp"

namespace velmoran::shell {

WindowAction choose_window_action(const std::optional<WindowState>& window) {
  if (!window) return WindowAction::Nothing;
  if (window->minimized) return WindowAction::RestoreAndFocus;
  if (window->foreground && !window->came_later) return WindowAction::Minimize;
  return WindowAction::RestoreAndFocus;
}

}  // namespace velmoran::shell
