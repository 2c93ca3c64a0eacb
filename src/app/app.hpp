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

#include "app/domain_settings.hpp"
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

// Eight, or one per core where there are more: a full check hashes its files on as many of these
// threads as there are cores.
std::size_t default_blocking_threads();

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
  // The records of single domains (time limits and deadlines); unset ones keep their defaults.
  DomainSettings domain_settings;
  std::size_t task_threads = 16;
  std::size_t blocking_threads = default_blocking_threads();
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
  template <class Record>
  const Record& settings() const {
    return options_.domain_settings.get<Record>();
  }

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
