/*
 * Hands jobs to the blocking pool and sleeps in pieces of at most one tick, looking at the stop
 * flag between them.
 */
#include "app/cancellable.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace velmoran {

void detail::post_blocking(App& app, std::function<void()> job) { asio::post(app.blocking_pool(), std::move(job)); }

Status sleep_cancellable(App& app, const DownloadCancelFlag& flag, std::chrono::nanoseconds duration) {
  if (flag.is_set()) return cancelled_failure();
  const auto deadline = SteadyClock::now() + duration;
  for (;;) {
    const auto remaining = deadline - SteadyClock::now();
    // With a 50 ms tick, 120 ms is slept as about 50, 50 and 20; a negative remainder becomes
    // zero.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(
        std::max<SteadyClock::duration>(remaining, SteadyClock::duration::zero()), app.cancel_tick()));
    if (flag.is_set()) return cancelled_failure();
    if (SteadyClock::now() >= deadline) return {};
  }
}

}  // namespace velmoran
