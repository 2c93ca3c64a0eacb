#pragma once
// What the setup tests share: copies of the test service's own stand-in client and its file
// list, and an application whose event sink lets a test act at a chosen event.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "downloads/download_timings.hpp"
#include "records/records.hpp"
#include "setup/clone_timings.hpp"
#include "support/test_app.hpp"

namespace velmoran::testing {

// Records every event and hands each to `on_event` first, on the thread that sends it.
class HookedEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  std::function<void(const Event&)> on_event;

  void emit(std::string_view name, std::string payload_json) override;
  std::vector<Event> events() const;
  std::vector<nlohmann::ordered_json> named(std::string_view name) const;
  // The `phase` of every event of this name, in order.
  std::vector<std::string> phases(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

struct HookedApp {
  HookedEventSink events;
  RecordingShell shell;
  // The application's clock: it runs with the steady clock unless made to stand, and a test may
  // move it ahead.
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<App> app;
};
// `service`: the settings of a running test service; `timings`: the download engine's waits;
// `clone`: how often a clone tells where it stands; `clock_runs` false: the clock stands still
// until the test moves it.
std::unique_ptr<HookedApp> make_hooked_app(const std::filesystem::path& data_dir,
                                           std::optional<ServiceSettings> service = std::nullopt,
                                           DownloadTimings timings = {}, CloneTimings clone = {},
                                           bool clock_runs = true);
// A clone under it tells every file, for a test that acts at one file's moment.
inline constexpr CloneTimings kEveryFileTold{.progress_interval = std::chrono::nanoseconds::zero()};

// The hosted stand-in client under `service_root` (written when missing) and its file list.
ListDistributionResult hosted_stand_in(const std::filesystem::path& service_root);
// A player's copy of that client: the game files with the hosted update laid over them.
void copy_stand_in_client(const std::filesystem::path& service_root, const std::filesystem::path& folder);

// Relative path ("/") → SHA-256 of every regular file below `folder`, for comparing trees.
std::vector<std::pair<std::string, std::string>> tree_digests(const std::filesystem::path& folder);

}  // namespace velmoran::testing
