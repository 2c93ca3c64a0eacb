#pragma once
// What the game-folder tests share: a scratch folder with an application whose data folder lies
// in it, an event sink that lets a test act at an exact report, and a program that stands in for
// a running game client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "game_folder/client_model.hpp"
#include "support/client_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran::testing {

// Records events like RecordingEventSink and can act on each one as it is sent, so a test can
// stop an operation at an exact point of its work.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view name, std::string payload_json) override {
    Event event{std::string(name), std::move(payload_json)};
    if (on_emit) on_emit(event);
    std::lock_guard<std::mutex> held(mutex_);
    events_.push_back(std::move(event));
  }
  // Called with each event as it is sent, on the sending thread.
  std::function<void(const Event&)> on_emit;
  std::vector<Event> events() {
    std::lock_guard<std::mutex> held(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A program that waits, copied to the given file name and started from there, running until
// the object ends. The constructor returns once the program runs under its new name.
class SleepingProgram {
 public:
  explicit SleepingProgram(const std::filesystem::path& program);
  ~SleepingProgram();
  SleepingProgram(const SleepingProgram&) = delete;
  SleepingProgram& operator=(const SleepingProgram&) = delete;

 private:
  // The process: its id on Linux, its handle on Windows.
  std::intptr_t process_ = 0;
};

// The sizes source of a verdict where no records are kept, as in this layer's tests: a client that
// lost both marker files is no client then.
inline HostedStockSizesSource no_sizes_on_record() {
  return HostedStockSizesSource([](const std::filesystem::path&) { return HostedStockSizes{}; });
}

// One scratch folder per test, and an application whose data folder lies in it.
class GameFolderTest : public ::testing::Test {
 protected:
  const std::filesystem::path& scratch() const { return scratch_.path(); }
  ClientFixture client_folder(const std::string& name = "WoW") { return ClientFixture(scratch() / name); }

  App& app() {
    if (!app_) {
      AppOptions options;
      options.events = &sink_;
      options.shell = &shell_;
      options.data_dir_override = scratch() / "data";
      // Every look at the clock is a second later, so the progress throttle lets every report pass.
      options.clock = [this] { return SteadyClock::time_point(std::chrono::seconds(++clock_ticks_)); };
      options.task_threads = 2;
      options.blocking_threads = 2;
      app_ = std::make_unique<App>(std::move(options));
    }
    return *app_;
  }

  RecordingSink sink_;
  RecordingShell shell_;

 private:
  ScratchFolder scratch_;
  std::atomic<std::int64_t> clock_ticks_{0};
  std::unique_ptr<App> app_;
};

}  // namespace velmoran::testing
