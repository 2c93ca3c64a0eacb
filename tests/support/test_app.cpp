/*
 * Records what an App sends to its page and to the system opener, and builds an App wired to those
 * recorders. The sink and the shell each guard their own list with a mutex and hand out copies, so
 * a test can read while other threads still send. make_test_app gives the App plain pointers into
 * the TestApp that holds it; `app` is declared last there, so the App is destroyed before the
 * recorders it points to.
 */
#include "support/test_app.hpp"

namespace velmoran::testing {

void RecordingEventSink::emit(std::string_view name, std::string payload_json) {
  Event event{std::string(name), std::move(payload_json)};
  {
    std::lock_guard<std::mutex> held(mutex_);
    events_.push_back(event);
  }
  // Called with the mutex released, since a callback that reads events() or calls clear() takes
  // that same mutex and would otherwise lock it twice on one thread.
  if (on_event) on_event(event);
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard<std::mutex> held(mutex_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::named(std::string_view name) const {
  std::lock_guard<std::mutex> held(mutex_);
  std::vector<Event> out;
  for (const auto& event : events_) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard<std::mutex> held(mutex_);
  events_.clear();
}

Status RecordingShell::open_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> held(mutex_);
  opened_.push_back(path.string());
  if (failure_) return fail(*failure_);
  return {};
}

Status RecordingShell::open_url(std::string_view url) {
  std::lock_guard<std::mutex> held(mutex_);
  opened_.emplace_back(url);
  if (failure_) return fail(*failure_);
  return {};
}

std::vector<std::string> RecordingShell::opened() const {
  std::lock_guard<std::mutex> held(mutex_);
  return opened_;
}

void RecordingShell::fail_with(std::string message) {
  std::lock_guard<std::mutex> held(mutex_);
  failure_ = std::move(message);
}

std::unique_ptr<TestApp> make_test_app(const std::filesystem::path& data_dir, TestAppOptions options) {
  auto test_app = std::make_unique<TestApp>();
  test_app->clock = std::make_shared<FakeClock>(options.fake_clock_runs);
  AppOptions app_options;
  app_options.events = &test_app->events;
  app_options.shell = &test_app->shell;
  app_options.data_dir_override = data_dir;
  if (options.fake_clock) {
    // The function shares ownership of the clock, so a test that moves test_app->clock moves the
    // time the App reads.
    app_options.clock = [clock = test_app->clock] { return clock->now(); };
  }
  app_options.cancel_tick = options.cancel_tick;
  app_options.task_threads = options.task_threads;
  app_options.blocking_threads = options.blocking_threads;
  app_options.domain_settings = options.domain_settings;
  if (options.service) app_options.service = *options.service;
  test_app->app = std::make_unique<App>(std::move(app_options));
  return test_app;
}

}  // namespace velmoran::testing
