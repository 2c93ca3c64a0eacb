// Holds a name of the session's namespace with an event, an object of another kind than the
// launcher's mutex, so that the launcher cannot create its mutex under it. Prints "ready" once it
// holds the name and lets it go when its standard input ends (or after ten minutes).
//
//   velmoran-name-holder.exe NAME
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, argv[1]);
  if (event == nullptr) {
    std::printf("failed %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD got = 0;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const ULONGLONG deadline = ::GetTickCount64() + 600000;
  while (::GetTickCount64() < deadline && ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(event);
  return 0;
}
