/*
 * Drives the progress reporter on a clock that moves only when a test moves it, and reads back the
 * "operation-progress" events the test app recorded. The tests fix three things: which reports go
 * out and which the 200 ms interval holds back, what the JSON payload carries, and how a raised
 * cancel flag turns a report into an error. Whether a report was sent is seen as a change in the
 * event count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/operation_registry.hpp"
#include "app/progress_reporter.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;

class ProgressReporterTest : public testing::ScratchTest {
 protected:
  // The first star unwraps the pointer; the second is TestApp's own operator, which yields the
  // App.
  App& app() { return **test_app; }
  void advance(std::chrono::nanoseconds step) { test_app->clock->advance(step); }
  std::size_t sent() const { return test_app->events.named("operation-progress").size(); }

  // The scratch folder belongs to the base class, so it exists before this initializer runs and
  // outlives the app. Each test gets a new fixture, so event counts start at zero.
  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data");
};

// The processed count is never 0 and the total is unknown, so after the first report only elapsed
// time can let one through: 199,999,999 ns is held back, one more nanosecond makes exactly 200 ms
// and is sent.
TEST_F(ProgressReporterTest, ThrottleBoundaryIsExactlyTwoHundredMilliseconds) {
  auto reporter = create_progress_reporter(app(), app().cancel_flag);
  report_progress(reporter, "inspecting", "a", 1, std::nullopt);
  ASSERT_EQ(sent(), 1u);
  advance(199'999'999ns);
  report_progress(reporter, "inspecting", "b", 2, std::nullopt);
  EXPECT_EQ(sent(), 1u);
  advance(1ns);
  report_progress(reporter, "inspecting", "c", 3, std::nullopt);
  EXPECT_EQ(sent(), 2u);
}

TEST_F(ProgressReporterTest, ReportsThatAlwaysGoOut) {
  struct Step {
    std::chrono::nanoseconds after;
    std::string_view phase;
    std::uint64_t processed;
    std::optional<std::uint64_t> total;
    bool sent;
  };
  // Each delay counts from the step before. After the first send no gap between sends reaches 200
  // ms, so every later send is due to its content. The last row comes 1 ms after a send, in the
  // same phase and without a total, and is held back.
  const std::vector<Step> steps = {
      {0ms, "inspecting", 5, 10, true},      // first report of a phase
      {100ms, "inspecting", 6, 10, false},   // inside the interval
      {1ms, "inspecting", 10, 10, true},     // completes the known total
      {1ms, "inspecting", 0, 10, true},      // nothing processed yet
      {1ms, "moving", 3, 10, true},          // another phase
      {1ms, "inspecting", 4, 10, true},      // and back again
      {1ms, "inspecting", 5, std::nullopt, false},
  };
  auto reporter = create_progress_reporter(app(), app().cancel_flag);
  std::size_t expected = 0;
  for (const auto& step : steps) {
    advance(step.after);
    report_progress(reporter, step.phase, "f", step.processed, step.total);
    if (step.sent) ++expected;
    EXPECT_EQ(sent(), expected) << step.phase << " " << step.processed;
  }
}

TEST_F(ProgressReporterTest, ASkippedReportDoesNotMoveTheTimeOfTheLastSend) {
  auto reporter = create_progress_reporter(app(), app().cancel_flag);
  std::vector<int> sent_at;
  // Reports at 150 ms are held back, and the one at 300 ms is 300 ms after the last send. Had the
  // skipped report reset the time, 300 would be only 150 ms on and nothing after 0 would go out.
  for (int ms = 0; ms <= 900; ms += 150) {
    const std::size_t before = sent();
    // The added 1 keeps the first count from being 0, which would be sent regardless of time.
    report_progress(reporter, "preparing", "f", 1 + static_cast<std::uint64_t>(ms), std::nullopt);
    if (sent() > before) sent_at.push_back(ms);
    advance(150ms);
  }
  EXPECT_EQ(sent_at, (std::vector<int>{0, 300, 600, 900}));
}

TEST_F(ProgressReporterTest, PayloadCarriesTheIdTakenWhenTheReporterWasBuilt) {
  auto idle_reporter = create_progress_reporter(app(), app().cancel_flag);
  std::optional<ProgressReporter> operation_reporter;
  {
    auto guard = begin_operation(app(), "Quick repair check", std::string("op-1"));
    ASSERT_TRUE(guard);
    // The optional lets this reporter outlive the guard's block, so its report is made after the
    // guard is gone and must still carry "op-1".
    operation_reporter.emplace(create_progress_reporter(app(), app().cancel_flag));
  }
  report_progress(idle_reporter, "inspecting", "Data/a.MPQ", 0, 10);
  report_progress(*operation_reporter, "inspecting", "Data/b.MPQ", 0, std::nullopt);
  const auto events = test_app->events.named("operation-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload,
            R"({"operationId":null,"phase":"inspecting","currentFilePath":"Data/a.MPQ","processedFiles":0,"totalFiles":10})");
  EXPECT_EQ(events[1].payload,
            R"({"operationId":"op-1","phase":"inspecting","currentFilePath":"Data/b.MPQ","processedFiles":0,"totalFiles":null})");
}

TEST_F(ProgressReporterTest, AnInvalidFileNameIsSentWithTheReplacementCharacter) {
  auto reporter = create_progress_reporter(app(), app().cancel_flag);
#ifdef _WIN32
  // Windows names are UTF-16: a lone surrogate is what no UTF-8 text can spell.
  const std::filesystem::path bad(L"Data/bad\xD800name");
#else
  // The byte FF cannot occur in UTF-8.
  const std::filesystem::path bad("Data/bad\xFFname");
#endif
  report_progress(reporter, "inspecting", bad, 0, std::nullopt);
  const auto events = test_app->events.named("operation-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json()["currentFilePath"], "Data/bad\uFFFDname");
}

TEST_F(ProgressReporterTest, SilentAndMissingReportersStillHonourOrSkipTheFlag) {
  auto silent = create_silent_progress_reporter(app().cancel_flag);
  report_progress(silent, "inspecting", "a", 0, std::nullopt);
  EXPECT_TRUE(report_progress_unless_cancelled(silent, "inspecting", "a", 0, std::nullopt));
  EXPECT_EQ(sent(), 0u);

  // An operation has to be running for the stop below to succeed.
  auto guard = begin_operation(app(), "Inspect client folder", std::nullopt);
  ASSERT_TRUE(stop_operation(app(), std::nullopt));
  auto stopped = report_progress_unless_cancelled(silent, "inspecting", "a", 0, std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Operation cancelled");
  // Built after the stop on the same flag. A count of 0 would normally be sent at once, so the
  // unchanged event count shows the flag is checked before sending.
  auto loud = create_progress_reporter(app(), app().cancel_flag);
  EXPECT_FALSE(report_progress_unless_cancelled(loud, "inspecting", "a", 0, std::nullopt));
  EXPECT_EQ(sent(), 0u) << "a cancelled report sends nothing";
  // Work without a reporter does not look at the flag.
  EXPECT_TRUE(report_progress_unless_cancelled(static_cast<const ProgressReporter*>(nullptr), "inspecting", "a", 0,
                                               std::nullopt));
}

}  // namespace
}  // namespace velmoran
