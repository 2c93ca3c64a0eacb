/*
 * Converts text between UTF-8 and UTF-16, and Windows file times to Unix time. Each text
 * conversion calls the system twice: once without a buffer to learn the length, then to fill a
 * string of that size.
 */
#include "platform/windows/wide_text.hpp"

#include <climits>

namespace velmoran::platform {

std::wstring to_wide(std::string_view text) {
  // The system call rejects a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::optional<std::wstring> to_wide_exactly(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  // With the strict flag an invalid sequence gives length 0, so the measuring call is also the
  // check.
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), length);
  return out;
}

std::string from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

UnixTime unix_time_of(std::uint64_t filetime) {
  constexpr std::uint64_t kStepsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // Half a second before 1970 gives -1 seconds and 500000000 nanoseconds: the seconds go negative
  // while the nanoseconds still count forward.
  return UnixTime{static_cast<std::int64_t>(filetime / kStepsPerSecond) - kSecondsFrom1601To1970,
                  static_cast<std::uint32_t>(filetime % kStepsPerSecond) * 100};
}

}  // namespace velmoran::platform
