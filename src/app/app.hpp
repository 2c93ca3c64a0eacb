#pragma once
// The application handle: shared state, the shell's services, the two thread pools and the
// deployment settings. Every command receives it; nothing else is global.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/service_settings.hpp"
#include "base/poisonable.hpp"
#include "app/shared_state.hpp"
#include "app/shell_services.hpp"

// The pools are Asio's; only the files that post work include it.
namespace asio {
class thread_pool;
}  // namespace asio

namespace velmoran {

using SteadyClock = std::chrono::steady_clock;

// The fixed waits of the download engine; tests shorten them.
struct DownloadTimings {
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  // From sending a request to its complete response head.
  std::chrono::nanoseconds response_deadline = std::chrono::seconds(30);
  // From asking for the next piece of a body to its arrival.
  std::chrono::nanoseconds stall_limit = std::chrono::seconds(30);
  // After failed attempt n the engine waits n times this.
  std::chrono::nanoseconds retry_wait = std::chrono::seconds(1);
  // After failed move n of a verified file the engine waits n times this.
  std::chrono::nanoseconds publish_wait = std::chrono::milliseconds(250);
};

// Total time-outs (from sending a request until its body has been read) of the website's
// requests: the account session's and the realm documents'.
struct WebsiteTimeouts {
  std::chrono::milliseconds session = std::chrono::seconds(15);
  std::chrono::milliseconds realm_status = std::chrono::seconds(10);
};

// Deadlines of the launcher's self-update; tests shorten them. A server that keeps sending a
// trickle never trips a stall rule, so each transfer has a deadline of its own.
struct LauncherUpdateDeadlines {
  // The release document, from sending its request until its last byte.
  std::chrono::milliseconds release_document = std::chrono::seconds(30);
  // The package gets this much time, plus the time its size takes at the slowest rate that still
  // counts as a working connection.
  std::chrono::milliseconds package_base = std::chrono::seconds(60);
  std::uint64_t package_min_bytes_per_second = 16 * 1024;

  std::chrono::milliseconds package(std::uint64_t bytes) const {
    const std::uint64_t rate = package_min_bytes_per_second > 0 ? package_min_bytes_per_second : 1;
    return package_base + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
  }
};

struct AppOptions {
  EventSink* events = nullptr;        // required
  ShellServices* shell = nullptr;     // required
  ServiceSettings service = load_service_settings();
  // Replaces the per-user data folder (the harness and tests point it at a scratch folder).
  std::optional<std::filesystem::path> data_dir_override;
  // Monotonic clock of the progress throttle and the cancellable waits; tests inject their own.
  std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };
  // How often a cancellable wait looks at the stop flag.
  std::chrono::nanoseconds cancel_tick = std::chrono::milliseconds(50);
  DownloadTimings download_timings;
  WebsiteTimeouts website_timeouts;
  LauncherUpdateDeadlines launcher_update_deadlines;
  std::size_t task_threads = 16;
  std::size_t blocking_threads = 8;
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventSink& events() { return *options_.events; }
  ShellServices& shell() { return *options_.shell; }
  const ServiceSettings& service() const { return options_.service; }
  const std::optional<std::filesystem::path>& data_dir_override() const { return options_.data_dir_override; }
  SteadyClock::time_point now() const { return options_.clock(); }
  std::chrono::nanoseconds cancel_tick() const { return options_.cancel_tick; }
  const DownloadTimings& download_timings() const { return options_.download_timings; }
  const WebsiteTimeouts& website_timeouts() const { return options_.website_timeouts; }
  const LauncherUpdateDeadlines& launcher_update_deadlines() const { return options_.launcher_update_deadlines; }

  // Command tasks run here; they may wait on blocking work and on the network.
  asio::thread_pool& task_pool() { return *task_pool_; }
  // Blocking file work (hashing, copying, folder walks) runs here.
  asio::thread_pool& blocking_pool() { return *blocking_pool_; }

  // Shared state, created in this order at start-up.
  DownloadCancelFlag cancel_flag;
  OperationRegistry registry;
  PendingLauncherUpdate pending_launcher_update;
  PendingGameUpdate pending_game_update;
  WebsiteSessionState website_session;

  // Next number of a back-end operation id; advanced under the registry lock.
  std::uint64_t next_backend_id = 1;
  // Guards launcher-settings.json; holds no data of its own.
  Poisonable<char> settings_lock;

  // Waits until every task and blocking job has ended (the harness and tests use it).
  void join_pools();

 private:
  AppOptions options_;
  std::unique_ptr<asio::thread_pool> task_pool_;
  std::unique_ptr<asio::thread_pool> blocking_pool_;
};

}  // namespace velmoran
