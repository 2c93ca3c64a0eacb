/*
 * Checks the events sent to the page: their names, their payload text and the operation id they
 * carry. The id is looked up when an event is emitted, so the same call gives null outside an
 * operation and the running id inside one. Progress events also carry a percentage and a speed,
 * which ByteProgress works out from the app's clock; the tests move a fake clock by hand, so the
 * speeds are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;

TEST(OverallPercent, DividesFirstAndClamps) {
  // A total of zero gives 0 percent, which avoids a division by zero, and more bytes than the
  // total stop at 100.
  EXPECT_EQ(overall_percent(0, 0), 0.0);
  EXPECT_EQ(overall_percent(5, 0), 0.0);
  EXPECT_EQ(overall_percent(1, 3), 1.0 / 3.0 * 100.0);
  EXPECT_NE(overall_percent(1, 3), 100.0 / 3.0) << "multiplying first gives 33.333333333333336";
  EXPECT_EQ(overall_percent(4, 3), 100.0);
  EXPECT_EQ(overall_percent(3, 3), 100.0);
}

class PageEventsTest : public testing::ScratchTest {
 protected:
  App& app() { return **test_app; }
  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data");
};

TEST_F(PageEventsTest, DownloadProgressPayloadInKeyOrder) {
  DownloadProgress progress;
  progress.current_file_index = 1;
  progress.total_files = 3;
  progress.current_file_path = "Data/expansion4.MPQ";
  progress.current_file_bytes = 10;
  progress.current_file_total = 20;
  progress.total_bytes_downloaded = 1;
  progress.total_bytes_to_download = 3;
  progress.speed_bytes_per_sec = 1500.0;
  emit_download_progress(app(), progress);
  progress.speed_bytes_per_sec = 0.0;
  {
    auto guard = begin_operation(app(), "File download", std::string("dl-1"));
    emit_download_progress(app(), progress);
  }
  const auto events = test_app->events.named("download-progress");
  ASSERT_EQ(events.size(), 2u);
  // Comparing raw text fixes the key order and number forms, which a parsed comparison would not.
  // The percentage is 1 / 3 * 100 with the division first.
  EXPECT_EQ(events[0].payload,
            R"({"operationId":null,"currentFileIndex":1,"totalFiles":3,"currentFilePath":"Data/expansion4.MPQ",)"
            R"("currentFileBytes":10,"currentFileTotal":20,"overallPercent":33.33333333333333,)"
            R"("totalBytesToDownload":3,"totalBytesDownloaded":1,"speedBytesPerSec":1500.0})");
  EXPECT_EQ(events[1].json()["operationId"], "dl-1");
  EXPECT_EQ(events[1].json()["speedBytesPerSec"], 0.0);
}

// The speed a run reports: the bytes it moved over the time since its first moved byte, pauses
// included, and never above its limit, however far a burst runs ahead of the clock.
TEST_F(PageEventsTest, ARunsSpeedIsItsAverageSinceItsFirstByteAndKeepsToItsLimit) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Step {
    double seconds;        // on the clock before this step
    std::uint64_t moved;   // moved by the run so far; the first non-zero one is its first byte
    double speed;
  };
  struct Case {
    const char* name;
    std::optional<double> limit;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"under a 0.5 MiB/s limit a catching-up burst reads the limit and a pause lowers the average",
       0.5 * kMiB,
       {{0, 0, 0.0}, {2, 64 * 1024, 0.0}, {1, 3 * kMiB, 0.5 * kMiB}, {9, 7 * kMiB / 2, 7.0 / 2 * kMiB / 10}}},
      {"without a limit the time before the first byte does not count, the pauses after it do",
       std::nullopt,
       {{5, 0, 0.0}, {0, 1, 0.0}, {2, 4 * kMiB, 2.0 * kMiB}, {2, 4 * kMiB, 1.0 * kMiB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one app and one clock that is not set back, so old events are dropped and a
    // run's time has to count from its own first byte.
    test_app->events.clear();
    ByteProgress run(2, 100 * kMiB, c.limit);
    for (const Step& step : c.steps) {
      test_app->clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(step.seconds)));
      // Called again at later steps with bytes moved, but the first call alone may fix the start.
      // If later calls moved it, no time would have passed at any step and each speed would be 0.
      if (step.moved > 0) run.moved_at(app().now());
      run.emit(app(), {2, "Data/model.MPQ", 7, 10, 40}, step.moved);
    }
    const auto events = test_app->events.named("download-progress");
    ASSERT_EQ(events.size(), c.steps.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_DOUBLE_EQ(events[i].json()["speedBytesPerSec"].get<double>(), c.steps[i].speed) << "step " << i;
    }
    // The 7 bytes of the current file are added to the 40 done before it. The bytes moved by the
    // run affect the speed, not this total.
    EXPECT_EQ(events.back().json()["totalBytesDownloaded"], 47);
    EXPECT_EQ(events.back().json()["totalFiles"], 2);
  }
}

TEST_F(PageEventsTest, PhaseEventsCarryTheActiveOperation) {
  emit_transfer_phase(app(), "finishing", "");
  {
    auto guard = begin_operation(app(), "Download new client", std::string("setup-9"));
    emit_setup_phase(app(), "verifying-copy");
  }
  const auto events = test_app->events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "transfer-phase");
  // An empty path is sent as an empty string, while a missing operation is sent as null.
  EXPECT_EQ(events[0].payload, R"({"operationId":null,"phase":"finishing","filePath":""})");
  EXPECT_EQ(events[1].name, "setup-phase");
  EXPECT_EQ(events[1].payload, R"({"operationId":"setup-9","phase":"verifying-copy"})");
}

}  // namespace
}  // namespace velmoran
