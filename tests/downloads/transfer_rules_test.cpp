/*
 * Checks the pure rules of a transfer with fixed inputs: whether a Content-Range header continues
 * a part file, how long to pause to hold a speed limit, and how a setting in megabytes becomes
 * bytes per second. No network, file or clock is involved, as elapsed time is passed in as an
 * argument.
 */
#include "downloads/transfer_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmoran {
namespace {

using namespace std::chrono_literals;

TEST(ContentRange, AcceptsOnlyTheRangeThatContinuesThePartFile) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t offset;
    std::uint64_t size;
    bool accepted;
  };
  // An accepted range starts at the part file's size, ends before the file's size and names that
  // size as the total. It may stop short of the last byte (100-199 of 300), and a plus sign before
  // a number is allowed. 18446744073709551616 is 2^64, one more than the offset type holds.
  const Case cases[] = {
      {"bytes 1000-4999/5000", 1000, 5000, true},
      {"bytes +1000-+4999/+5000", 1000, 5000, true},
      {"bytes 100-199/300", 100, 300, true},
      {"bytes 1000-4999/*", 1000, 5000, false},
      {"bytes 1000-5000/5000", 1000, 5000, false},
      {"bytes 999-4999/5000", 1000, 5000, false},
      {"Bytes 1000-4999/5000", 1000, 5000, false},
      {"bytes 1000 - 4999/5000", 1000, 5000, false},
      {"bytes 1000-999/5000", 1000, 5000, false},
      {"bytes 0-299/300", 100, 300, false},
      {"bytes 100-300/300", 100, 300, false},
      {"bytes 100-199/400", 100, 300, false},
      {"bytes 100-199", 100, 300, false},
      {"bytes 100/300", 100, 300, false},
      {"bytes +-199/300", 100, 300, false},
      {"bytes 100-199/300\x7f", 100, 300, false},
      {"bytes 100-18446744073709551616/300", 100, 300, false},
      {"", 100, 300, false},
      {std::nullopt, 100, 300, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_content_range(c.value, c.offset, c.size), c.accepted) << (c.value ? *c.value : "<none>");
  }
}

TEST(Throttle, PausesUntilTheRunAverageMeetsTheLimit) {
  constexpr double kMiB = 1048576.0;
  // 3 MiB at 1 MiB/s should take 3 s; after 1.5 s the pause is the other 1.5 s, and after 4 s
  // there is nothing left to wait for.
  EXPECT_EQ(throttle_delay(3 * 1048576, kMiB, 1500ms), 1500ms);
  EXPECT_EQ(throttle_delay(3 * 1048576, kMiB, 4s), 0ns);
  EXPECT_EQ(throttle_delay(5242880, kMiB, 2s), 3s);
  EXPECT_EQ(throttle_delay(0, kMiB, 0s), 0ns);
}

TEST(Throttle, ATinyLimitGivesALongButBoundedPause) {
  // 1e-300 MB/s: the exact pause would not fit any duration.
  const auto limit = speed_limit_bytes_per_second(1e-300);
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(throttle_delay(16384, *limit, 1s), kMaxThrottlePause);
  EXPECT_EQ(throttle_delay(1, std::numeric_limits<double>::denorm_min(), 0s), kMaxThrottlePause);
}

TEST(SpeedLimit, ConvertsMegabytesAndKeepsEveryPositiveValueALimit) {
  EXPECT_EQ(speed_limit_bytes_per_second(1.0), 1048576.0);
  // Limits above 10000 are capped there, so 20000 gives the same result as 10000.
  EXPECT_EQ(speed_limit_bytes_per_second(20000.0), 10000.0 * 1048576.0);
  EXPECT_EQ(speed_limit_bytes_per_second(10000.0), 10000.0 * 1048576.0);
  // Below one byte per second is still a limit, not "no limit".
  const auto tiny = speed_limit_bytes_per_second(1e-7);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_GT(*tiny, 0.0);
  EXPECT_LT(*tiny, 1.0);
  // Absent, zero, negative and non-finite settings all mean no limit.
  for (const std::optional<double> none : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(-1.0), std::optional<double>(NAN),
                                           std::optional<double>(INFINITY), std::optional<double>(-INFINITY)}) {
    EXPECT_FALSE(speed_limit_bytes_per_second(none).has_value());
  }
}

}  // namespace
}  // namespace velmoran
