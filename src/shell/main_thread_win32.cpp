// The main loop on Windows is the window thread's message loop: queued work waits in order in a
// locked queue, and a message to a window of the main thread that only receives messages tells the
// loop to run it. Modal loops (dialogs, a move by the mouse) dispatch that message as well.
#include "shell/main_thread.hpp"

#include <windows.h>

#include <deque>
#include <mutex>

namespace velmoran::shell {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;

std::mutex queue_lock;
std::deque<std::function<void()>> queue;
HWND receiver = nullptr;
DWORD main_thread = 0;

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunQueued) return ::DefWindowProcW(window, message, wparam, lparam);
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(queue_lock);
      if (queue.empty()) break;
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
  }
  return 0;
}

}  // namespace

bool bind_main_thread() {
  WNDCLASSW type{};
  type.lpfnWndProc = &receive;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"VelmoranLauncher.MainQueue";
  if (::RegisterClassW(&type) == 0) return false;
  HWND window = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance,
                                  nullptr);
  if (window == nullptr) return false;
  const std::lock_guard lock(queue_lock);
  receiver = window;
  main_thread = ::GetCurrentThreadId();
  // Work queued before the loop existed runs first.
  if (!queue.empty()) ::PostMessageW(receiver, kRunQueued, 0, 0);
  return true;
}

void post_to_main(std::function<void()> work) {
  const std::lock_guard lock(queue_lock);
  queue.push_back(std::move(work));
  // One message wakes the loop for everything queued until it runs.
  if (receiver != nullptr && queue.size() == 1) ::PostMessageW(receiver, kRunQueued, 0, 0);
}

bool on_main_thread() { return ::GetCurrentThreadId() == main_thread; }

}  // namespace velmoran::shell
