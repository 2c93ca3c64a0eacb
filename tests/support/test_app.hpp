#pragma once
// A test application: its data folder in a scratch folder, recording stand-ins for the page's
// events and the system opener, a clock the test moves by hand and a short cancel tick.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace velmoran::testing {

class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text as sent
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(payload); }
  };
  void emit(std::string_view name, std::string payload_json) override;
  std::vector<Event> events() const;
  std::vector<Event> named(std::string_view name) const;
  void clear();
  // When set, told of each event once it is recorded, on the sender's thread: a test acts at the
  // very step an event announces. Set it before the run that sends the events.
  std::function<void(const Event&)> on_event;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingShell final : public ShellServices {
 public:
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
  std::vector<std::string> opened() const;
  // When set, every open fails with this message (after it was recorded).
  void fail_with(std::string message);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// A monotonic clock that only moves when the test says so; a running one also moves with the
// system's steady clock, and the test moves it ahead of that.
class FakeClock {
 public:
  explicit FakeClock(bool runs = false) : runs_(runs) {}
  SteadyClock::time_point now() const {
    looks_ += 1;
    const SteadyClock::rep running = runs_ ? SteadyClock::now().time_since_epoch().count() : 0;
    return SteadyClock::time_point(SteadyClock::duration(ticks_.load() + running));
  }
  void advance(std::chrono::nanoseconds step) { ticks_ += std::chrono::duration_cast<SteadyClock::duration>(step).count(); }
  // How often now() was read: a test waits for a reader's next look before it moves the clock.
  std::uint64_t looks() const { return looks_.load(); }

 private:
  const bool runs_;
  mutable std::atomic<std::uint64_t> looks_{0};
  // Starts well away from the clock's epoch so that "before" times stay representable.
  std::atomic<SteadyClock::rep> ticks_{std::chrono::duration_cast<SteadyClock::duration>(std::chrono::hours(1)).count()};
};

struct TestAppOptions {
  // Use the FakeClock (the default); false gives the real steady clock.
  bool fake_clock = true;
  // The FakeClock runs with the steady clock, and the test only moves it ahead.
  bool fake_clock_runs = false;
  std::chrono::nanoseconds cancel_tick = std::chrono::milliseconds(5);
  std::size_t task_threads = 4;
  std::size_t blocking_threads = 4;
  // The domains' waits and deadlines (the download engine's, the self-update's); those not set
  // are the real ones.
  DomainSettings domain_settings{};
  // The deployment settings (the local service's); none: the built-in ones.
  std::optional<ServiceSettings> service{};
};

struct TestApp {
  RecordingEventSink events;
  RecordingShell shell;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<App> app;

  App& operator*() { return *app; }
  App* operator->() { return app.get(); }
};

// `data_dir` is the App's data folder (it need not exist yet).
std::unique_ptr<TestApp> make_test_app(const std::filesystem::path& data_dir, TestAppOptions options = {});

}  // namespace velmoran::testing
