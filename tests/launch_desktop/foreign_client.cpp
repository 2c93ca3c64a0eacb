/*
 * Acts as a separate X client that makes windows or grabs a device so that key presses reach it,
 * and counts them. State holds the one connection that the windows, the grab and the events belong
 * to. The constructor leaves display null when the server or XInput 2 is unavailable; the methods
 * that change the desktop or count keys use it unchecked, so connected() has to be true before
 * they are called. Each change ends in XSync, so the server has handled it when the method
 * returns.
 */
#include "launch_desktop/foreign_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>
#include <string_view>
#include <vector>

namespace velmoran::testing {

struct ForeignClient::State {
  Display* display = nullptr;
  int xi_opcode = 0;
  std::vector<Window> windows;
  std::size_t keys = 0;
  std::optional<int> grabbed_device;
  std::optional<std::pair<int, int>> pointer_was;

  Window root() const { return DefaultRootWindow(display); }

  Window make_window(Window parent, int x, int y, unsigned width, unsigned height) {
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, parent, x, y, width, height, 0, BlackPixel(display, screen),
                                        WhitePixel(display, screen));
    // Selecting key presses makes one that lands in a child of the game's window stop here;
    // unselected, the server would pass it up to the parent window.
    XSelectInput(display, window, KeyPressMask);
    windows.push_back(window);
    return window;
  }

  std::optional<int> synthetic_keyboard() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    std::optional<int> found;
    for (int i = 0; i < count; ++i) {
      const std::string_view name = devices[i].name != nullptr ? devices[i].name : "";
      // Matched by name because the server assigns the id. With no such device the result is
      // empty, and grab_synthetic_keyboard() then does nothing.
      if (name == "Virtual core XTEST keyboard") found = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return found;
  }

  void drain() {
    // The round trip brings in the events the server sent before its answer, so XPending sees the
    // presses delivered so far; later ones wait for the next call.
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // A press comes in two forms: a core KeyPress for a window made here, or an XI_KeyPress from
      // the device grab, whose data has to be fetched before evtype is read and freed afterwards.
      if (event.type == KeyPress) {
        ++keys;
      } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode &&
                 XGetEventData(display, &event.xcookie)) {
        if (event.xcookie.evtype == XI_KeyPress) ++keys;
        XFreeEventData(display, &event.xcookie);
      }
    }
  }
};

ForeignClient::ForeignClient() : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  int event_base = 0;
  int error_base = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(state_->display, "XInputExtension", &state_->xi_opcode, &event_base, &error_base) ||
      XIQueryVersion(state_->display, &major, &minor) != Success) {
    XCloseDisplay(state_->display);
    state_->display = nullptr;
  }
}

ForeignClient::~ForeignClient() {
  Display* display = state_->display;
  if (display == nullptr) return;
  if (state_->grabbed_device) XIUngrabDevice(display, *state_->grabbed_device, CurrentTime);
  if (state_->pointer_was) {
    XWarpPointer(display, None, state_->root(), 0, 0, 0, 0, state_->pointer_was->first, state_->pointer_was->second);
  }
  // The ungrab and the warp are requests on this connection, so they have to be handled before it
  // closes.
  XSync(display, False);
  XCloseDisplay(display);
}

bool ForeignClient::connected() const { return state_->display != nullptr; }

void ForeignClient::claim_process(std::uint32_t process_id) {
  Display* display = state_->display;
  Window window = state_->make_window(state_->root(), 0, 0, 1, 1);
  // Xlib reads format 32 property data as an array of long, 8 bytes each on 64-bit Linux, so the
  // address of the 32-bit process_id would make it read past the value.
  const unsigned long pid = process_id;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(display, window, "World of Velmoran");
  XMapWindow(display, window);
  XLowerWindow(display, window);
  XSync(display, False);
}

void ForeignClient::focus_child_of(platform::WindowHandle game) {
  Display* display = state_->display;
  Window child = state_->make_window(static_cast<Window>(game), 0, 0, 50, 50);
  XMapWindow(display, child);
  XSync(display, False);
  // X refuses the focus to a window that is not viewable, so the child is mapped first.
  // RevertToParent passes the focus up to the game's window when the child is destroyed with the
  // connection.
  XSetInputFocus(display, child, RevertToParent, CurrentTime);
  XSync(display, False);
}

void ForeignClient::point_into_child_of(platform::WindowHandle game) {
  Display* display = state_->display;
  Window child = state_->make_window(static_cast<Window>(game), 0, 0, 50, 50);
  XMapWindow(display, child);
  Window root_return = 0;
  Window child_return = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  // Saved before the warp and in root coordinates, since the destructor warps relative to the
  // root.
  if (XQueryPointer(display, state_->root(), &root_return, &child_return, &x, &y, &window_x, &window_y, &mask)) {
    state_->pointer_was = std::pair{x, y};
  }
  // The target counts from the child's own corner: (10, 10) lies inside its 50 by 50 area.
  XWarpPointer(display, None, child, 0, 0, 0, 0, 10, 10);
  XSync(display, False);
}

void ForeignClient::grab_synthetic_keyboard() {
  const auto device = state_->synthetic_keyboard();
  if (!device) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{*device, sizeof bits, bits};
  // The async modes keep events flowing during the grab. The device is recorded only on
  // GrabSuccess, so the destructor releases no grab that was refused.
  if (XIGrabDevice(state_->display, *device, state_->root(), CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync,
                   False, &mask) == GrabSuccess) {
    state_->grabbed_device = device;
  }
  XSync(state_->display, False);
}

std::size_t ForeignClient::keys_received() {
  state_->drain();
  return state_->keys;
}

}  // namespace velmoran::testing
