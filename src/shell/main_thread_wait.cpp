// Waiting for the main loop, the same in every shell.
#include <future>

#include "shell/main_thread.hpp"

namespace velmoran::shell {

void run_on_main_and_wait(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post_to_main([&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

}  // namespace velmoran::shell
