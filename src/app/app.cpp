/*
 * Builds the shared application object with its two thread pools, and drains both on destruction
 * while the state their work uses still exists.
 */
#include "app/app.hpp"

#include <algorithm>
#include <thread>

#include <asio/thread_pool.hpp>

namespace velmoran {

// The core count may be reported as 0 when unknown; the minimum covers that.
std::size_t default_blocking_threads() { return std::max<std::size_t>(8, std::thread::hardware_concurrency()); }

App::App(AppOptions options)
    : registry(std::make_shared<Poisonable<std::optional<ActiveOperation>>>()),
      options_(std::move(options)),
      task_pool_(std::make_unique<asio::thread_pool>(options_.task_threads)),
      blocking_pool_(std::make_unique<asio::thread_pool>(options_.blocking_threads)) {}

App::~App() { join_pools(); }

// Tasks may wait on blocking work, so their pool must finish first.
void App::join_pools() {
  task_pool_->join();
  blocking_pool_->join();
}

}  // namespace velmoran
