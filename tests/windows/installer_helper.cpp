// What the installer tests do under wine that only a Windows program can:
//   velmoran-installer-helper hold FILE
//     opens FILE without sharing, as another program holding it would, prints "held" and keeps it
//     until its standard input ends;
//   velmoran-installer-helper hold-readable FILE
//     the same, letting others read it but not write, replace or remove it;
//   velmoran-installer-helper hold-movable FILE
//     the same, letting others read, write, move and remove it (the handle goes along), which no
//     program can replace while it is held;
//   velmoran-installer-helper window TITLE
//     waits until a top-level window titled TITLE exists and prints "found" and the file of the
//     program it belongs to;
//   velmoran-installer-helper close-window TITLE
//     the same, then asks that window to close;
//   velmoran-installer-helper texts TITLE NEEDLE
//     waits until a top-level window titled TITLE (blanks after it aside) shows a text holding
//     NEEDLE (its own or one of its controls'), then prints each text of that window, one a line;
//   velmoran-installer-helper fits TITLE NEEDLE
//     the same wait, then prints for each label holding NEEDLE the height its text needs at its
//     width, in the dialogs' font (NSIS's "MS Shell Dlg", 8 points), and the height it has;
//   velmoran-installer-helper press TITLE BUTTON
//     waits until a top-level window titled TITLE has a button labelled BUTTON, and clicks it;
//   velmoran-installer-helper run-line FILE
//     starts the command line FILE holds (UTF-8) exactly as written, waits for it and ends with its
//     exit code (wine would quote an argument like NSIS's "/D=C:\a b", which must stay bare).
// Text goes out as UTF-8. The test bounds how long each runs.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int hold(const wchar_t* file, DWORD sharing) {
  HANDLE held = ::CreateFileW(file, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::printf("not held: error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte = 0;
  while (std::fread(&byte, 1, 1, stdin) == 1) {
  }
  ::CloseHandle(held);
  return 0;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// A window's text, asked of the window itself (another process's controls answer WM_GETTEXT).
std::wstring text_of(HWND window) {
  wchar_t buffer[8192] = L"";
  ::SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
  return buffer;
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256] = L"";
  ::GetClassNameW(window, buffer, 256);
  return buffer;
}

struct Control {
  HWND window;
  std::wstring text;
  std::wstring kind;
};

// A title as a person reads it: NSIS ends its windows' titles with a blank.
std::wstring trimmed(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// The top-level windows titled `title`, each with its controls.
std::vector<std::vector<Control>> windows_titled(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    std::vector<std::vector<Control>> found;
  } search{&title, {}};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* search = reinterpret_cast<Search*>(context);
        if (!::IsWindowVisible(window) || trimmed(text_of(window)) != *search->title) return TRUE;
        std::vector<Control> controls{{window, text_of(window), class_of(window)}};
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM list) -> BOOL {
              if (::IsWindowVisible(child)) {
                reinterpret_cast<std::vector<Control>*>(list)->push_back({child, text_of(child), class_of(child)});
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&controls));
        search->found.push_back(std::move(controls));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int find_window(const wchar_t* title, bool close) {
  HWND window = nullptr;
  while ((window = ::FindWindowW(nullptr, title)) == nullptr) ::Sleep(50);
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  wchar_t image[MAX_PATH * 4] = L"";
  DWORD length = MAX_PATH * 4;
  if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)) {
    if (!::QueryFullProcessImageNameW(process, 0, image, &length)) image[0] = L'\0';
    ::CloseHandle(process);
  }
  std::printf("found %s\n", utf8(image).c_str());
  std::fflush(stdout);
  if (close) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}

// Waits until a window titled `title` shows a text holding `needle`, and gives its controls.
std::vector<Control> window_showing(const wchar_t* title, const wchar_t* needle) {
  for (;;) {
    for (auto& controls : windows_titled(title)) {
      for (const Control& control : controls) {
        if (control.text.find(needle) != std::wstring::npos) return std::move(controls);
      }
    }
    ::Sleep(100);
  }
}

int texts(const wchar_t* title, const wchar_t* needle) {
  for (const Control& control : window_showing(title, needle)) {
    if (!control.text.empty()) std::printf("%s\n", utf8(control.text).c_str());
  }
  return 0;
}

// A label's text is drawn within the label and cut off below it: one that needs more lines than
// its height holds hides the rest from the player.
int fits(const wchar_t* title, const wchar_t* needle) {
  const std::vector<Control> controls = window_showing(title, needle);
  HDC screen = ::GetDC(nullptr);
  HFONT font = ::CreateFontW(-::MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             L"MS Shell Dlg");
  HGDIOBJ old = ::SelectObject(screen, font);
  for (const Control& control : controls) {
    if (control.kind != L"Static" || control.text.find(needle) == std::wstring::npos) continue;
    RECT room{};
    ::GetClientRect(control.window, &room);
    RECT needed{0, 0, room.right, 0};
    ::DrawTextW(screen, control.text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    std::string line = utf8(control.text);
    for (char& c : line) c = c == '\r' || c == '\n' ? ' ' : c;
    std::printf("%ld %ld %s\n", needed.bottom, room.bottom, line.c_str());
  }
  ::SelectObject(screen, old);
  ::DeleteObject(font);
  ::ReleaseDC(nullptr, screen);
  return 0;
}

int press(const wchar_t* title, const wchar_t* label) {
  for (;;) {
    for (const auto& controls : windows_titled(title)) {
      for (const Control& control : controls) {
        if (control.kind == L"Button" && control.text == label && ::IsWindowEnabled(control.window)) {
          ::SendMessageTimeoutW(control.window, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
          std::printf("pressed\n");
          return 0;
        }
      }
    }
    ::Sleep(100);
  }
}

int run_line(const wchar_t* file) {
  std::string bytes;
  if (std::FILE* in = ::_wfopen(file, L"rb")) {
    char buffer[4096];
    for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, read);
    std::fclose(in);
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (bytes.empty() || size <= 0) {
    std::fprintf(stderr, "no command line in the file\n");
    return 2;
  }
  std::wstring line(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), line.data(), size);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "not started: error %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 2;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (argc == 3 && command == L"hold") return hold(argv[2], 0);
  if (argc == 3 && command == L"hold-readable") return hold(argv[2], FILE_SHARE_READ);
  if (argc == 3 && command == L"hold-movable") {
    return hold(argv[2], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
  if (argc == 3 && command == L"window") return find_window(argv[2], false);
  if (argc == 3 && command == L"close-window") return find_window(argv[2], true);
  if (argc == 4 && command == L"texts") return texts(argv[2], argv[3]);
  if (argc == 4 && command == L"fits") return fits(argv[2], argv[3]);
  if (argc == 4 && command == L"press") return press(argv[2], argv[3]);
  if (argc == 3 && command == L"run-line") return run_line(argv[2]);
  std::fprintf(stderr,
               "usage: velmoran-installer-helper hold FILE | hold-readable FILE | hold-movable FILE | window TITLE | close-window TITLE | texts TITLE NEEDLE | "
               "fits TITLE NEEDLE | press TITLE BUTTON | run-line FILE\n");
  return 2;
}
