/*
 * Supplies the setup tests with a recording event sink, an application wired to it and to a
 * movable clock, and client folders on disk with digests to compare them. Events arrive through
 * emit, and the readers work on copies of the list, so a test can query it while the application's
 * threads are still sending.
 */
#include "setup_test_support.hpp"

#include <algorithm>

#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"
#include "test_service/hosted_client.hpp"
#include "verification/hashing.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;

void HookedEventSink::emit(std::string_view name, std::string payload_json) {
  Event event{std::string(name), nlohmann::ordered_json::parse(payload_json)};
  // Runs before the lock is taken, so a handler may call events() or named() without deadlocking,
  // but it will not find this event there yet.
  if (on_event) on_event(event);
  std::lock_guard<std::mutex> held(mutex_);
  events_.push_back(std::move(event));
}

std::vector<HookedEventSink::Event> HookedEventSink::events() const {
  std::lock_guard<std::mutex> held(mutex_);
  return events_;
}

std::vector<nlohmann::ordered_json> HookedEventSink::named(std::string_view name) const {
  std::vector<nlohmann::ordered_json> out;
  for (const Event& event : events()) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

std::vector<std::string> HookedEventSink::phases(std::string_view name) const {
  std::vector<std::string> out;
  // An event without a phase gives an empty string, keeping one result per event.
  for (const auto& payload : named(name)) out.push_back(payload.value("phase", ""));
  return out;
}

std::unique_ptr<HookedApp> make_hooked_app(const fs::path& data_dir, std::optional<ServiceSettings> service,
                                           DownloadTimings timings, CloneTimings clone, bool clock_runs) {
  auto hooked = std::make_unique<HookedApp>();
  hooked->clock = std::make_shared<FakeClock>(clock_runs);
  AppOptions options;
  // The application gets plain pointers into the HookedApp, which therefore lives on the heap and
  // declares app last, so that app is destroyed first.
  options.events = &hooked->events;
  options.shell = &hooked->shell;
  options.data_dir_override = data_dir;
  if (service) options.service = std::move(*service);
  options.domain_settings.set(timings);
  options.domain_settings.set(clone);
  options.clock = [clock = hooked->clock] { return clock->now(); };
  options.cancel_tick = std::chrono::milliseconds(5);
  options.task_threads = 4;
  options.blocking_threads = 4;
  hooked->app = std::make_unique<App>(std::move(options));
  return hooked;
}

ListDistributionResult hosted_stand_in(const fs::path& service_root) {
  test_service::ensure_hosted_client(service_root);
  return test_service::describe_hosted_files(service_root);
}

void copy_stand_in_client(const fs::path& service_root, const fs::path& folder) {
  test_service::ensure_hosted_client(service_root);
  fs::create_directories(folder);
  // Overwriting lets the updates, copied second, replace game files of the same name; without it
  // fs::copy would fail on them.
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(test_service::section_folder(service_root, "game-files"), folder, options);
  fs::copy(test_service::section_folder(service_root, "updates"), folder, options);
}

std::vector<std::pair<std::string, std::string>> tree_digests(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    out.emplace_back(fs::relative(entry.path(), folder).generic_string(), sha256_hex(read_text(entry.path())));
  }
  // Directory iteration has no fixed order, so equal trees compare equal only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmoran::testing
