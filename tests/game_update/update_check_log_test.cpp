/*
 * Pins the exact text of the update check log: first how a time is printed, then the whole message
 * with and without a known installed version. Both tests use fixed times, so the results do not
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game_update/update_check.hpp"

namespace velmoran {
namespace {

using namespace std::chrono;

TEST(UpdateCheckLog, TimeShowsTheShortestExactFraction) {
  const sys_seconds base = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  // Fractions grow in steps of three digits: 250 ms prints .250, not .25, and 1 microsecond needs
  // six digits.
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-01-02 03:04:05 UTC"},
      {milliseconds{7}, "2026-01-02 03:04:05.007 UTC"},
      {milliseconds{250}, "2026-01-02 03:04:05.250 UTC"},
      {microseconds{1}, "2026-01-02 03:04:05.000001 UTC"},
      {microseconds{123456}, "2026-01-02 03:04:05.123456 UTC"},
      {nanoseconds{5}, "2026-01-02 03:04:05.000000005 UTC"},
      {nanoseconds{999999999}, "2026-01-02 03:04:05.999999999 UTC"},
  };
  for (const auto& c : cases) {
    // The sum counts in nanoseconds, so it must be cast to the system clock's own duration. A
    // coarser clock would lose the 5 ns case.
    EXPECT_EQ(format_update_check_time(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
  }
}

TEST(UpdateCheckLog, WholeText) {
  const auto time = time_point_cast<system_clock::duration>(sys_days{year{2025} / 12 / 31} + hours{23});
  EXPECT_EQ(update_check_log_text(time, "/games/My Client", std::nullopt, "2.0"),
            "Update check at 2025-12-31 23:00:00 UTC for /games/My Client\nInstalled version: unknown\n"
            "Hosted version: 2.0\nThis action compares update versions; no game files are scanned or hashed.\n");
  // The installed version is printed untrimmed, hence two spaces before 1.9 and one after.
  EXPECT_EQ(update_check_log_text(time, "/g", " 1.9 ", "2.0"),
            "Update check at 2025-12-31 23:00:00 UTC for /g\nInstalled version:  1.9 \n"
            "Hosted version: 2.0\nThis action compares update versions; no game files are scanned or hashed.\n");
}

}  // namespace
}  // namespace velmoran
