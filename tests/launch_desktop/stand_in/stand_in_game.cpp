// A stand-in for the game: one window (with _NET_WM_PID) that writes every key it is given to
// keys.log in its working folder, one line per key press: the key's symbol in hexadecimal, and
// "+ctrl" when Control was held. started.log gets its process id, working folder and argument
// count first. With a file "steal-after" holding N in the working folder, after N presses it
// opens a second window that takes the keyboard focus and logs its keys to stolen-keys.log.
// With a file "grab-after" holding N, after N presses (at once for 0) it takes an active grab of
// the keyboard, as a screen locker or an open menu does, leaving the focus on the game's window;
// the file keyboard-grabbed appears once the grab holds, and every key that reaches the grab goes
// to grabbed-keys.log. It ends by itself after 60 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

Window open_window(Display* display, const char* title) {
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 320, 200, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, title);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(display, window);
  return window;
}

bool is_modifier(KeySym sym) { return IsModifierKey(sym); }

}  // namespace

int main(int argc, char**) {
  {
    std::ofstream started("started.log");
    char cwd[4096] = {0};
    started << getpid() << "\n" << (getcwd(cwd, sizeof cwd) ? cwd : "") << "\n" << argc - 1 << "\n";
  }
  int steal_after = -1;
  if (std::ifstream steal("steal-after"); steal) steal >> steal_after;
  int grab_after = -1;
  if (std::ifstream grab("grab-after"); grab) grab >> grab_after;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window game = open_window(display, "Velmoran stand-in");
  Window thief = None;
  std::FILE* keys = std::fopen("keys.log", "w");
  std::FILE* stolen = nullptr;
  std::FILE* grabbed = nullptr;
  int presses = 0;
  // Grabbed on the root window, so that the keys it takes are told apart from the game's.
  const auto grab_keyboard = [&] {
    grabbed = std::fopen("grabbed-keys.log", "w");
    if (XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
        GrabSuccess) {
      return;
    }
    XSync(display, False);
    std::ofstream("keyboard-grabbed") << "grabbed\n";
  };
  if (grab_after == 0) grab_keyboard();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(display) == 0) {
      usleep(2000);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == MapNotify && event.xmap.window == thief) {
      XSetInputFocus(display, thief, RevertToParent, CurrentTime);
      XSync(display, False);
    } else if (event.type == KeyPress) {
      char text[16];
      KeySym sym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
      if (is_modifier(sym)) continue;
      std::FILE* out = event.xkey.window == thief ? stolen : event.xkey.window == game ? keys : grabbed;
      if (out == nullptr) continue;
      std::fprintf(out, "%lx%s\n", static_cast<unsigned long>(sym), (event.xkey.state & ControlMask) ? "+ctrl" : "");
      std::fflush(out);
      if (event.xkey.window != game) continue;
      ++presses;
      if (presses == steal_after && thief == None) {
        stolen = std::fopen("stolen-keys.log", "w");
        thief = open_window(display, "Focus thief");
      }
      if (presses == grab_after && grabbed == nullptr) grab_keyboard();
    }
  }
  return 0;
}
