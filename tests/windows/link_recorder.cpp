// Stands in for the system's browser in the tests: registered as the handler of https addresses,
// it appends what it was asked to open (its one argument) as a line of UTF-8 to the file that
// VELMORAN_LINK_RECORD names, and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t record[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"VELMORAN_LINK_RECORD", record, MAX_PATH) == 0) return 2;
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return 3;
  const std::wstring target = arguments[1];
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, target.c_str(), static_cast<int>(target.size()), nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, target.c_str(), static_cast<int>(target.size()), line.data(), size, nullptr, nullptr);
  line += '\n';
  HANDLE file = ::CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
  return 0;
}
