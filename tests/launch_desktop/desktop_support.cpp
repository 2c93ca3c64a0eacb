#include "launch_desktop/desktop_support.hpp"

#include <X11/Xlib.h>

namespace velmoran::testing {

std::vector<unsigned long> keyboard_mapping() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  int low = 0;
  int high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  std::vector<unsigned long> out(map, map + (high - low + 1) * per_code);
  XFree(map);
  XCloseDisplay(display);
  return out;
}

}  // namespace velmoran::testing
