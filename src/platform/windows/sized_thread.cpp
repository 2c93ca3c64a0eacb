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

DWORD WINAPI thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  ::SetThreadDescription(::GetCurrentThread(), start->name.c_str());
  start->body();
  return 0;
}

}  // namespace

std::expected<void, int> run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                             std::function<void()> body) {
  ThreadStart start{std::move(body), to_wide(std::string(name).substr(0, 15))};
  const UniqueHandle thread(::CreateThread(nullptr, stack_bytes, &thread_main, &start,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return std::unexpected(static_cast<int>(::GetLastError()));
  ::WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace velmoran::platform
