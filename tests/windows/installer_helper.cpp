// What the installer tests do under wine that only a Windows program can:
//   velmoran-installer-helper hold FILE
//     opens FILE without sharing, as another program holding it would, prints "held" and keeps it
//     until its standard input ends;
//   velmoran-installer-helper window TITLE
//     waits until a top-level window titled TITLE exists and prints "found";
//   velmoran-installer-helper close-window TITLE
//     the same, then asks that window to close.
// The test bounds how long each runs.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int hold(const wchar_t* file) {
  HANDLE held = ::CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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

int find_window(const wchar_t* title, bool close) {
  HWND window = nullptr;
  while ((window = ::FindWindowW(nullptr, title)) == nullptr) ::Sleep(50);
  std::printf("found\n");
  std::fflush(stdout);
  if (close) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"hold") return hold(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"window") return find_window(argv[2], false);
  if (argc == 3 && std::wstring(argv[1]) == L"close-window") return find_window(argv[2], true);
  std::fprintf(stderr, "usage: velmoran-installer-helper hold FILE | window TITLE | close-window TITLE\n");
  return 2;
}
