#pragma once
// Text at the Win32 boundary: the program's UTF-8 on one side, UTF-16 on the other.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::platform {

// UTF-16 of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 of UTF-8 text that holds no NUL and no invalid sequence; none otherwise, since the
// text would reach the system as another text.
std::optional<std::wstring> to_wide_exactly(std::string_view text);

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// FILETIME (100-nanosecond steps since 1601) as seconds and nanoseconds since 1970.
struct UnixTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
UnixTime unix_time_of(std::uint64_t filetime);
inline UnixTime unix_time_of(const FILETIME& t) {
  return unix_time_of((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace velmoran::platform
