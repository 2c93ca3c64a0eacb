/*
 * Turns the text and numbers of a download into yes-or-no answers, sizes and pauses; the functions
 * share no state and depend on their arguments alone. A Content-Range passes through one strict
 * digit reader, so a malformed answer is refused instead of half read. On the pacing side a MB/s
 * value becomes a limit in bytes per second, from which the piece size and the pause are worked
 * out in floating point.
 */
#include "downloads/transfer_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmoran {

namespace {

// Digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap to a small number:
    // 18446744073709551615 is still read, the same number ending in 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<double> speed_limit_bytes_per_second(std::optional<double> megabytes_per_second) {
  if (!megabytes_per_second || !std::isfinite(*megabytes_per_second) || *megabytes_per_second <= 0.0) {
    return std::nullopt;
  }
  // Scaling up keeps even the smallest positive value above 0, so it still limits.
  return std::min(*megabytes_per_second, 10000.0) * 1048576.0;
}

bool check_content_range(std::optional<std::string_view> value, std::uint64_t resume_offset,
                         std::uint64_t expected_size) {
  if (!value || value->empty()) return false;
  for (const char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  constexpr std::string_view kUnit = "bytes ";
  if (!value->starts_with(kUnit)) return false;
  const std::string_view rest = value->substr(kUnit.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view range = rest.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  const auto start = read_number(range.substr(0, dash));
  const auto end = read_number(range.substr(dash + 1));
  const auto total = read_number(rest.substr(slash + 1));
  if (!start || !end || !total) return false;
  // With offset 100 and size 1000, "bytes 100-999/1000" passes and so does "bytes 100-499/1000",
  // since the end need not be the last byte; a total of "*" has already failed as a number.
  return *start == resume_offset && *end >= resume_offset && *end < expected_size && *total == expected_size;
}

std::chrono::nanoseconds throttle_delay(std::uint64_t run_bytes, double limit_bytes_per_second,
                                        std::chrono::nanoseconds since_start) {
  const auto ns = since_start.count();
  const double elapsed = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  // 2,097,152 bytes at 1,048,576 per second, 0.5 s after the start, give 2 - 0.5 = 1.5 s.
  const double pause = static_cast<double>(run_bytes) / limit_bytes_per_second - elapsed;
  // Written as a negation so that NaN, from 0 bytes at a limit of 0, also means no pause.
  if (!(pause > 0.0)) return std::chrono::nanoseconds::zero();
  const double cap = std::chrono::duration<double>(kMaxThrottlePause).count();
  if (!(pause < cap)) return kMaxThrottlePause;  // also infinity
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(pause * 1e9)));
}

std::size_t limited_piece_bytes(std::optional<double> limit_bytes_per_second, std::size_t smallest,
                                std::size_t largest) {
  if (!limit_bytes_per_second || !(*limit_bytes_per_second > 0.0)) return largest;
  const double eighth = *limit_bytes_per_second / 8.0;
  // Has to come before the cast, as converting a double too large for size_t is undefined.
  if (!(eighth < static_cast<double>(largest))) return largest;  // also infinity
  // 1,048,576 bytes per second give 131,072; std::clamp requires `smallest` to be at most
  // `largest`.
  return std::clamp(static_cast<std::size_t>(eighth), smallest, largest);
}

}  // namespace velmoran
