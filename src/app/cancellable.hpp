#pragma once
// Waits that notice a stop within one tick (50 ms by default), and the hand-off of blocking
// work to the blocking pool.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/abandon_token.hpp"
#include "base/result.hpp"
#include "app/operation_registry.hpp"

namespace velmoran {

namespace detail {

template <class T>
struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<T>> result;
};

// Hands a job to the blocking pool (kept out of line, so that this header needs no Asio).
void post_blocking(App& app, std::function<void()> job);

template <class T>
Result<T> run_guarded(const std::function<Result<T>()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace detail

// Runs `work` on the blocking pool and waits for its end, however long it takes: blocking work
// checks the stop flag between its pieces and must have stopped before its operation ends.
// A failure that escapes the work as an exception comes back as its text.
template <class T>
Result<T> run_blocking(App& app, std::function<Result<T>()> work) {
  auto pending = std::make_shared<detail::Pending<T>>();
  detail::post_blocking(app, [pending, work = std::move(work)] {
    auto result = detail::run_guarded<T>(work);
    std::lock_guard<std::mutex> held(pending->mutex);
    pending->result.emplace(std::move(result));
    pending->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> held(pending->mutex);
  pending->done_cv.wait(held, [&] { return pending->result.has_value(); });
  return std::move(*pending->result);
}

// Runs `work` (given a token that tells it when it has been abandoned) on the blocking pool and
// looks at the stop flag every tick while it waits. A stop abandons the work and answers
// "Operation cancelled"; a result that arrives while the flag is set is discarded.
template <class T>
Result<T> run_cancellable(App& app, const DownloadCancelFlag& flag,
                          std::function<Result<T>(const AbandonToken&)> work) {
  if (flag.is_set()) return cancelled_failure();
  auto pending = std::make_shared<detail::Pending<T>>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  detail::post_blocking(app, [pending, abandoned, work = std::move(work)] {
    auto result = detail::run_guarded<T>([&] { return work(abandoned); });
    std::lock_guard<std::mutex> held(pending->mutex);
    pending->result.emplace(std::move(result));
    pending->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> held(pending->mutex);
  for (;;) {
    const bool finished =
        pending->done_cv.wait_for(held, app.cancel_tick(), [&] { return pending->result.has_value(); });
    if (flag.is_set()) {
      abandoned->store(true);
      return cancelled_failure();
    }
    if (finished) return std::move(*pending->result);
  }
}

// Waits for `duration`, ending early with "Operation cancelled" when the flag is set.
Status sleep_cancellable(App& app, const DownloadCancelFlag& flag, std::chrono::nanoseconds duration);

}  // namespace velmoran
