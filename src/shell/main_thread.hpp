#pragma once
// The window and the web view belong to the main thread. Work from command tasks reaches them only
// through the main loop.
#include <functional>

namespace velmoran::shell {

// Queues `work` on the main loop (from any thread); queued work runs in the order it was queued.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for it: at once when called there, else through the
// main loop.
void run_on_main_and_wait(const std::function<void()>& work);

// True on the thread whose loop runs the queued work.
bool on_main_thread();

#ifdef _WIN32
// Makes the calling thread the main thread whose message loop runs the queued work. Once, before
// the loop starts; false when its message window cannot be made.
bool bind_main_thread();
#endif

}  // namespace velmoran::shell
