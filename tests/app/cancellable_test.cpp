#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/cancellable.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for "ended by the stop rather than by the work": the work in these tests would
// otherwise wait for ever (or for 10 s).
constexpr auto kStopBound = 2s;

class CancellableTest : public testing::ScratchTest {
 protected:
  App& app() { return **test_app; }
  const DownloadCancelFlag& flag() { return app().cancel_flag; }
  // Sets the flag from another thread once `ready` holds: the wait to stop has begun.
  std::jthread stop_when(std::function<bool()> ready) {
    return std::jthread([this, ready = std::move(ready)] {
      testing::eventually(ready);
      app().cancel_flag.set(true);
    });
  }

  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data", {.fake_clock = false});
};

TEST_F(CancellableTest, AFlagSetBeforehandNeverStartsTheWork) {
  app().cancel_flag.set(true);
  std::atomic<bool> started = false;
  auto result = run_cancellable<int>(app(), flag(), [&](const AbandonToken&) -> Result<int> {
    started = true;
    return 1;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Operation cancelled");
  app().join_pools();
  EXPECT_FALSE(started);
}

TEST_F(CancellableTest, AStopAbandonsWaitingWork) {
  std::atomic<bool> abandoned_seen = false;
  std::atomic<bool> working = false;
  const auto start = Clock::now();
  auto stopper = stop_when([&] { return working.load(); });
  auto result = run_cancellable<int>(app(), flag(), [&](const AbandonToken& abandoned) -> Result<int> {
    working = true;
    while (!abandoned->load()) std::this_thread::sleep_for(1ms);
    abandoned_seen = true;
    return 5;
  });
  const auto took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Operation cancelled");
  EXPECT_LT(took, kStopBound);
  app().join_pools();
  EXPECT_TRUE(abandoned_seen) << "the work is told that it was abandoned";
}

TEST_F(CancellableTest, ResultsPassUnchangedUnlessTheFlagIsSetWhenTheyArrive) {
  auto value = run_cancellable<int>(app(), flag(), [](const AbandonToken&) -> Result<int> { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto failed = run_cancellable<int>(app(), flag(), [](const AbandonToken&) -> Result<int> {
    return fail("Invalid version file: oops");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Invalid version file: oops");
  auto thrown = run_cancellable<int>(app(), flag(), [](const AbandonToken&) -> Result<int> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "boom");
  // Success that arrives just after a stop is discarded.
  auto late = run_cancellable<int>(app(), flag(), [this](const AbandonToken&) -> Result<int> {
    app().cancel_flag.set(true);
    return 7;
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Operation cancelled");
}

TEST_F(CancellableTest, SleepEndsAtTheStopOrAtItsEnd) {
  auto ended = sleep_cancellable(app(), flag(), 30ms);
  EXPECT_TRUE(ended);

  // The sleep shows nothing of its start: a stop that comes before it only ends it sooner.
  const auto start = Clock::now();
  auto stopper = stop_when([&] { return Clock::now() - start >= 20ms; });
  auto stopped = sleep_cancellable(app(), flag(), 10s);
  EXPECT_LT(Clock::now() - start, kStopBound);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Operation cancelled");

  // Already set: fails without waiting.
  auto at_once = sleep_cancellable(app(), flag(), 10s);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().message, "Operation cancelled");
}

TEST_F(CancellableTest, RunBlockingWaitsForTheWorksEnd) {
  std::atomic<bool> finished = false;
  auto result = run_blocking<int>(app(), [&]() -> Result<int> {
    std::this_thread::sleep_for(20ms);
    finished = true;
    return 3;
  });
  EXPECT_TRUE(finished);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 3);
  auto thrown = run_blocking<int>(app(), []() -> Result<int> { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "disk gone");
}

TEST(DownloadCancelFlagWake, SettingTheFlagWakesWhatIsRegisteredAndNothingThatWasRemoved) {
  DownloadCancelFlag flag;
  int first = 0;
  int second = 0;
  auto wake_first = flag.on_set([&] { ++first; });
  {
    auto wake_second = flag.on_set([&] { ++second; });
    flag.set(false);  // clearing the flag wakes nobody
    EXPECT_EQ(first + second, 0);
    flag.set(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
  }
  // A copy of the flag is the same flag; the second wake-up has gone with its registration.
  const DownloadCancelFlag shared = flag;
  shared.set(true);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  DownloadCancelFlag::Wake moved = std::move(wake_first);
  flag.set(true);
  EXPECT_EQ(first, 3);
  moved.reset();
  flag.set(true);
  EXPECT_EQ(first, 3);
  EXPECT_TRUE(flag.is_set());
}

}  // namespace
}  // namespace velmoran
