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
      if (name == "Virtual core XTEST keyboard") found = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return found;
  }

  void drain() {
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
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
  XSync(display, False);
  XCloseDisplay(display);
}

bool ForeignClient::connected() const { return state_->display != nullptr; }

void ForeignClient::claim_process(std::uint32_t process_id) {
  Display* display = state_->display;
  Window window = state_->make_window(state_->root(), 0, 0, 1, 1);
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
  if (XQueryPointer(display, state_->root(), &root_return, &child_return, &x, &y, &window_x, &window_y, &mask)) {
    state_->pointer_was = std::pair{x, y};
  }
  XWarpPointer(display, None, child, 0, 0, 0, 0, 10, 10);
  XSync(display, False);
}

void ForeignClient::grab_synthetic_keyboard() {
  const auto device = state_->synthetic_keyboard();
  if (!device) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{*device, sizeof bits, bits};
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

namespace {

class HookedDesktop final : public platform::GameDesktop {
 public:
  HookedDesktop(std::unique_ptr<platform::GameDesktop> desktop, int key,
                std::function<void(platform::WindowHandle)> before_key, std::function<void()> before_restore)
      : desktop_(std::move(desktop)),
        key_(key),
        before_key_(std::move(before_key)),
        before_restore_(std::move(before_restore)) {}

  std::optional<platform::WindowHandle> find_process_window(std::uint32_t process_id) override {
    return desktop_->find_process_window(process_id);
  }
  bool bring_to_front(platform::WindowHandle window) override { return desktop_->bring_to_front(window); }
  bool is_in_front(platform::WindowHandle window) override { return desktop_->is_in_front(window); }
  platform::KeystrokeResult press(platform::WindowHandle window, platform::Keystroke keystroke) override {
    next_key(window);
    return desktop_->press(window, keystroke);
  }
  platform::KeystrokeResult type_character(platform::WindowHandle window, char32_t character) override {
    next_key(window);
    return desktop_->type_character(window, character);
  }
  bool can_type(std::u32string_view name, std::u32string_view password) override {
    return desktop_->can_type(name, password);
  }
  platform::KeystrokeResult prepare_typing(platform::WindowHandle window, std::u32string_view name,
                                           std::u32string_view password) override {
    return desktop_->prepare_typing(window, name, password);
  }
  bool changes_group_before(int field) const override { return desktop_->changes_group_before(field); }
  bool changed_key_mappings() const override { return desktop_->changed_key_mappings(); }
  void restore_key_mappings() override {
    if (before_restore_) before_restore_();
    desktop_->restore_key_mappings();
  }

 private:
  void next_key(platform::WindowHandle window) {
    if (keys_++ == key_ && before_key_) before_key_(window);
  }

  std::unique_ptr<platform::GameDesktop> desktop_;
  int key_;
  std::function<void(platform::WindowHandle)> before_key_;
  std::function<void()> before_restore_;
  int keys_ = 0;
};

}  // namespace

std::unique_ptr<platform::GameDesktop> desktop_with_hook(std::unique_ptr<platform::GameDesktop> desktop, int key,
                                                         std::function<void(platform::WindowHandle)> before_key,
                                                         std::function<void()> before_restore) {
  if (!desktop) return nullptr;
  return std::make_unique<HookedDesktop>(std::move(desktop), key, std::move(before_key), std::move(before_restore));
}

}  // namespace velmoran::testing
