// Holds a name of the session's namespace, so that the launcher meets it when it claims its own:
//   event          an event, an object of another kind than the launcher's mutex;
//   denied-mutex   a mutex whose security lets nobody open it, as another account's would be.
// A NAME "own:X" is the launcher's own name for X: in the private namespace bound to this
// account's SID, aliased "VelmoranLauncher.{session}", which only this account's programs can
// make (or "Local\X.{SID}" where the system has no private namespaces).
// Prints "ready" once it holds the name (or "failed {what} {error}") and lets it go when its
// standard input ends (or after ten minutes).
//
//   velmoran-name-holder.exe NAME [event|denied-mutex]
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failed(const char* what) {
  std::printf("failed %s %lu\n", what, ::GetLastError());
  std::fflush(stdout);
  return 1;
}

// The launcher's own name for `name`, its namespace made (or opened) the way the launcher makes
// it: the private namespace of this account's SID, or, where the system has none (wine), the
// session's shared namespace with the SID after the name. Empty when neither can be had.
std::wstring own_name(const std::wstring& name) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &sid_text)) return {};
  const std::wstring shared = L"Local\\" + name + L"." + sid_text;
  HANDLE boundary = ::CreateBoundaryDescriptorW(L"VelmoranLauncher", 0);
  if (boundary == nullptr) return shared;
  if (!::AddSIDToBoundaryDescriptor(&boundary, sid)) return {};
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  const std::wstring alias = L"VelmoranLauncher." + std::to_wstring(session);
  // Kept open while this program holds the name.
  HANDLE space = ::CreatePrivateNamespaceW(nullptr, boundary, alias.c_str());
  if (space == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) space = ::OpenPrivateNamespaceW(boundary, alias.c_str());
  if (space == nullptr) {
    const DWORD error = ::GetLastError();
    return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ? shared : std::wstring();
  }
  return alias + L"\\" + name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) return 2;
  std::wstring name = argv[1];
  const std::wstring kind = argc == 3 ? argv[2] : L"event";
  if (name.starts_with(L"own:")) {
    name = own_name(name.substr(4));
    if (name.empty()) return failed("namespace");
  }
  HANDLE held = nullptr;
  if (kind == L"event") {
    held = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  } else if (kind == L"denied-mutex") {
    // A DACL without entries: nobody may open the mutex, this account included.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &descriptor, nullptr)) {
      return failed("security");
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    held = ::CreateMutexW(&attributes, FALSE, name.c_str());
    // Another opener is kept out, as the launcher will be (it asks for the mutex's full access).
    if (held != nullptr && ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()) != nullptr) {
      SetLastError(ERROR_SUCCESS);
      return failed("open-allowed");
    }
  } else {
    return 2;
  }
  if (held == nullptr) return failed("create");
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD got = 0;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const ULONGLONG deadline = ::GetTickCount64() + 600000;
  while (::GetTickCount64() < deadline && ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(held);
  return 0;
}
