// A stand-in for the game: one window (with _NET_WM_PID) that writes every key it is given to
// keys.log in its working folder, one line per key press: the key's symbol in hexadecimal, and
// "+ctrl" when Control was held; and to chars.log the character each press types, as a Windows
// game is given it (WM_CHAR): one code point a line in hexadecimal, Control with a letter as its
// control character (Ctrl+A as 1), Tab as 9. started.log gets its process id, working folder and argument
// count first, and descriptors.log every descriptor it was started with ("NUMBER TARGET", before
// it opens one itself). With a file "steal-after" holding N in the working folder, after N presses it
// opens a second window that takes the keyboard focus and logs its keys to stolen-keys.log.
// With a file "grab-after" holding N, after N presses (at once for 0) it takes an active grab of
// the keyboard, as a screen locker or an open menu does, leaving the focus on the game's window;
// the file keyboard-grabbed appears once the grab holds, and every key that reaches the grab goes
// to grabbed-keys.log.
// With a file "render-child", it draws the way wine draws a game that uses OpenGL or Direct3D:
// a child window covering the whole game window, made on a second connection of the same
// process, and the pointer moved over it as over a full-screen game; the file pointer-over-child
// appears once both are done. Keys for the game's window then pass through that child.
// With a file "reads-late" holding N, it reads keys as wine reads them for a Windows game: it
// takes in every event that has come, at once, and turns each key of them into its character
// afterwards with the layout group of the latest key taken in (and the keyboard mapping as it is
// by then); and once it has read the select-all it pauses N milliseconds, as a game busy drawing
// its login screen, so that every key after it comes in one batch.
// The window is titled like the game and shows what a player would see of a login: the account
// name that Config.wtf in the working folder names, and the account name and (hidden) password
// typed into it. The demo starts it in place of the game. It ends by itself after 60 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <xkbcommon/xkbcommon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every descriptor of this process but the listing's own, with what it is open on.
void log_descriptors() {
  std::vector<std::pair<int, std::string>> open;
  if (DIR* folder = opendir("/proc/self/fd")) {
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      const int descriptor = std::atoi(entry->d_name);
      if (descriptor == own) continue;
      char target[4096] = {0};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      open.emplace_back(descriptor, length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?");
    }
    closedir(folder);
  }
  std::sort(open.begin(), open.end());
  std::ofstream out("descriptors.log");
  for (const auto& [descriptor, target] : open) out << descriptor << " " << target << "\n";
}

Window open_window(Display* display, const char* title, long extra_events = 0) {
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 420, 200, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, title);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask | extra_events);
  XMapWindow(display, window);
  return window;
}

bool is_modifier(KeySym sym) { return IsModifierKey(sym); }

// The value of `SET accountName "..."` in WTF/Config.wtf, or nothing.
std::string configured_account() {
  std::ifstream config("WTF/Config.wtf");
  const std::string key = "SET accountName \"";
  for (std::string line; std::getline(config, line);) {
    if (!line.starts_with(key)) continue;
    const std::string rest = line.substr(key.size());
    return rest.substr(0, rest.find('"'));
  }
  return {};
}

// The login screen's two fields: Ctrl+A selects a field's text (the next key replaces it), Tab
// moves to the password.
struct Login {
  std::string account;
  std::string password;
  bool in_password = false;
  bool replace = false;

  void key(KeySym sym, bool control) {
    std::string& field = in_password ? password : account;
    if (control && (sym == XK_a || sym == XK_A)) {
      replace = true;
    } else if (sym == XK_Tab) {
      in_password = true;
      replace = false;
    } else if (sym == XK_BackSpace) {
      if (!field.empty()) field.pop_back();
    } else if (const char32_t character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
               !control && character >= 0x20 && character < 0x7F) {
      // Also an ASCII character typed on a spare key, whose symbol is the character's Unicode form.
      if (replace) field.clear();
      replace = false;
      field.push_back(static_cast<char>(character));
    } else if (!control && (sym < 0x100 || (sym & 0xFF000000) == 0x01000000)) {
      if (replace) field.clear();
      replace = false;
      field.push_back('?');  // drawn with the core font, which has ASCII only
    }
  }
};

void draw(Display* display, Window window, const Login& login) {
  const int screen = DefaultScreen(display);
  GC gc = DefaultGC(display, screen);
  XClearWindow(display, window);
  const std::string lines[] = {
      "Stand-in for the game client",
      "",
      "Config.wtf account: " + configured_account(),
      "Typed account name: " + login.account,
      "Typed password: " + std::string(login.password.size(), '*'),
  };
  int y = 30;
  for (const auto& line : lines) {
    XDrawString(display, window, gc, 20, y, line.c_str(), static_cast<int>(line.size()));
    y += 22;
  }
  XFlush(display);
}

}  // namespace

int main(int argc, char**) {
  log_descriptors();
  {
    std::ofstream started("started.log");
    char cwd[4096] = {0};
    started << getpid() << "\n" << (getcwd(cwd, sizeof cwd) ? cwd : "") << "\n" << argc - 1 << "\n";
  }
  int steal_after = -1;
  if (std::ifstream steal("steal-after"); steal) steal >> steal_after;
  int grab_after = -1;
  if (std::ifstream grab("grab-after"); grab) grab >> grab_after;
  int late_pause_ms = -1;
  if (std::ifstream late("reads-late"); late) late >> late_pause_ms;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window game = open_window(display, "World of Velmoran", ExposureMask);
  // Kept open for the process's life: the child lives as long as its connection.
  Display* renderer = nullptr;
  if (std::ifstream("render-child")) {
    XSync(display, False);
    renderer = XOpenDisplay(nullptr);
    if (renderer == nullptr) return 1;
    XWindowAttributes attributes;
    XGetWindowAttributes(renderer, game, &attributes);
    const int screen = DefaultScreen(renderer);
    // Like wine's drawing window it asks for no key events, so keys go on to the game's window.
    Window child = XCreateSimpleWindow(renderer, game, 0, 0, attributes.width, attributes.height, 0,
                                       BlackPixel(renderer, screen), BlackPixel(renderer, screen));
    XMapWindow(renderer, child);
    XWarpPointer(renderer, None, child, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSync(renderer, False);
    std::ofstream("pointer-over-child") << "ready\n";
  }
  Login login;
  Window thief = None;
  std::FILE* keys = std::fopen("keys.log", "w");
  std::FILE* chars = std::fopen("chars.log", "w");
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
  // The group of the latest key event a batch took in (reads-late).
  unsigned latest_group = 0;
  bool paused = false;
  const auto handle = [&](XEvent& event, bool& select_all) {
    if (event.type == MappingNotify) {
      // In the batch, when it is taken in.
      if (late_pause_ms < 0) XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == Expose && event.xexpose.window == game && event.xexpose.count == 0) {
      draw(display, game, login);
    } else if (event.type == MapNotify && event.xmap.window == thief) {
      XSetInputFocus(display, thief, RevertToParent, CurrentTime);
      XSync(display, False);
    } else if (event.type == KeyPress) {
      if (late_pause_ms >= 0) event.xkey.state = (event.xkey.state & ~0x6000u) | (latest_group << 13);
      char text[16];
      KeySym sym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
      if (is_modifier(sym)) return;
      std::FILE* out = event.xkey.window == thief ? stolen : event.xkey.window == game ? keys : grabbed;
      if (out == nullptr) return;
      std::fprintf(out, "%lx%s\n", static_cast<unsigned long>(sym), (event.xkey.state & ControlMask) ? "+ctrl" : "");
      std::fflush(out);
      if (event.xkey.window != game) return;
      const bool control = (event.xkey.state & ControlMask) != 0;
      if (chars != nullptr) {
        unsigned character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
        if (control && ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'))) {
          character = (character & 0x1F);
        }
        if (character != 0) {
          std::fprintf(chars, "%x\n", character);
          std::fflush(chars);
        }
      }
      select_all = select_all || (control && (sym == XK_a || sym == XK_A));
      login.key(sym, control);
      draw(display, game, login);
      ++presses;
      if (presses == steal_after && thief == None) {
        stolen = std::fopen("stolen-keys.log", "w");
        thief = open_window(display, "Focus thief");
      }
      if (presses == grab_after && grabbed == nullptr) grab_keyboard();
    }
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(display) == 0) {
      usleep(2000);
      continue;
    }
    std::vector<XEvent> batch;
    if (late_pause_ms < 0) {
      batch.resize(1);
      XNextEvent(display, &batch[0]);
    } else {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == KeyPress || event.type == KeyRelease) latest_group = (event.xkey.state >> 13) & 3;
        batch.push_back(event);
      }
    }
    bool select_all = false;
    for (XEvent& event : batch) handle(event, select_all);
    if (select_all && late_pause_ms > 0 && !paused) {
      paused = true;
      usleep(static_cast<useconds_t>(late_pause_ms) * 1000);
    }
  }
  return 0;
}
