#pragma once
// The exact rules of resuming a part file and of holding to the player's speed limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmoran {

// The longest single pause the speed limit asks for; a limit so small that the average would
// call for more waits this long again after the next piece.
inline constexpr std::chrono::nanoseconds kMaxThrottlePause = std::chrono::hours(1);

// The limit in bytes per second for a requested MB/s value: finite and above 0 gives
// min(value, 10000) x 1,048,576; 0, negative, not finite or absent means no limit. However small
// a positive value, it stays a limit.
std::optional<double> speed_limit_bytes_per_second(std::optional<double> megabytes_per_second);

// Whether the Content-Range of a 206 answer continues a part file of `resume_offset` bytes of a
// file of `expected_size` bytes: "bytes start-end/total" with start = offset, offset <= end <
// size and total = size; digits with an optional "+" only.
bool check_content_range(std::optional<std::string_view> value, std::uint64_t resume_offset,
                         std::uint64_t expected_size);

// max(0, bytes / limit - elapsed), rounded to the nanosecond and capped at kMaxThrottlePause.
std::chrono::nanoseconds throttle_delay(std::uint64_t run_bytes, double limit_bytes_per_second,
                                        std::chrono::nanoseconds since_start);

// The largest piece of a body the engine takes before it looks at the limit again: what the
// limit lets through in an eighth of a second, at least `smallest` and at most `largest`; without
// a limit, `largest`. The engine pauses after a piece until the average is back at the limit, so
// with small pieces the bytes flow evenly and its progress moves several times a second instead
// of a large piece arriving at full speed followed by a long pause.
std::size_t limited_piece_bytes(std::optional<double> limit_bytes_per_second, std::size_t smallest,
                                std::size_t largest);

}  // namespace velmoran
