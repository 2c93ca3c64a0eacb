/*
 * Runs a function on a new thread with a stack size of the caller's choosing, and returns once it
 * has ended. The new thread works on start data that lives in the caller's frame, so the wait must
 * stay: returning earlier would leave the thread with a dangling pointer.
 */
#include "platform/sized_thread.hpp"

#include <windows.h>

#include <string>

#include "platform/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

struct ThreadStart {
  std::function<void()> body;
  std::wstring name;
};

// SetThreadDescription (Windows 10 1607 and later) is looked up at run time: the compiler's
// import library does not name it.
void name_this_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once per process; where the system lacks it, the thread goes unnamed.
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  name_this_thread(start->name);
  start->body();
  return 0;
}

}  // namespace

std::expected<void, int> run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                             std::function<void()> body) {
  // The cut at 15 counts UTF-8 bytes, so a character split there becomes U+FFFD.
  ThreadStart start{std::move(body), to_wide(std::string(name).substr(0, 15))};
  // Without the flag, the size would set the memory committed at the start, not the stack's
  // reserved limit.
  const UniqueHandle thread(::CreateThread(nullptr, stack_bytes, &thread_main, &start,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return std::unexpected(static_cast<int>(::GetLastError()));
  ::WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace velmoran::platform
