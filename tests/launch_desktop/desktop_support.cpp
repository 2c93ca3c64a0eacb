/*
 * Reads the keyboard mapping, moves the pointer and swaps an environment variable for tests on an
 * X display. Each X helper opens a connection of its own and closes it before returning; with no
 * display it changes nothing. PointerKept and RuntimeFolderKept save the old value when made and
 * put it back when destroyed, so their scope decides how long a change lasts.
 */
#include "launch_desktop/desktop_support.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace velmoran::testing {

std::vector<unsigned long> keyboard_mapping() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  int low = 0;
  int high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  // One row of per_code symbols for each keycode from low to high: keycodes 8 to 255 with 7
  // symbols each give 248 * 7 = 1736 entries. They are copied before XFree releases the array.
  std::vector<unsigned long> out(map, map + (high - low + 1) * per_code);
  XFree(map);
  XCloseDisplay(display);
  return out;
}

namespace {

void warp_pointer(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace

PointerKept::PointerKept() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  Window root = 0;
  Window child = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  // False means the pointer is on another screen; was_ then stays empty and the destructor moves
  // nothing.
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask)) {
    was_ = std::pair{x, y};
  }
  XCloseDisplay(display);
}

PointerKept::~PointerKept() {
  if (was_) warp_pointer(was_->first, was_->second);
}

void PointerKept::move_to_middle_of_screen() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  warp_pointer(width / 2, height / 2);
}

RuntimeFolderKept::RuntimeFolderKept(const std::filesystem::path& folder) {
  // Copied into a string first, since setenv may invalidate the pointer getenv returned. An unset
  // variable leaves was_ empty, so the destructor unsets it again.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) was_ = runtime;
  std::filesystem::create_directories(folder);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

RuntimeFolderKept::~RuntimeFolderKept() {
  if (was_) {
    ::setenv("XDG_RUNTIME_DIR", was_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace velmoran::testing
