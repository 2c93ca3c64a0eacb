#include "verification/fingerprint.hpp"

#include <charconv>
#include <limits>
#include <string>


namespace velmoran {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 UTC.
constexpr std::int64_t kIntervalsBefore1970 = 116444736000000000;

std::optional<u128> nanos_since_1970(const platform::FileTime& time) {
  if (time.seconds < 0) return std::nullopt;
  return static_cast<u128>(time.seconds) * 1'000'000'000u + time.nanoseconds;
}

// The change time in the stored form: a signed count of 100-nanosecond intervals since 1601.
std::string change_time_text(const platform::FileTime& time) {
  const std::int64_t intervals = time.seconds * 10'000'000 + time.nanoseconds / 100 + kIntervalsBefore1970;
  return std::to_string(intervals);
}

void append_decimal(std::string& text, std::uint64_t value) {
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "{volume}:{high 32 bits of the index}:{low 32 bits}", written into one string: a quick check
// makes one for every file it looks at.
std::string identity_text(std::uint64_t volume, std::uint64_t index) {
  std::string text;
  text.reserve(2 * (std::numeric_limits<std::uint64_t>::digits10 + 2));
  append_decimal(text, volume);
  text += ':';
  append_decimal(text, index >> 32);
  text += ':';
  append_decimal(text, index & 0xFFFFFFFFu);
  return text;
}

}  // namespace

std::optional<FileFingerprint> read_file_fingerprint(const std::filesystem::path& path) {
  return file_fingerprint(platform::read_file_identity(path));
}

std::optional<FileFingerprint> file_fingerprint(const std::optional<platform::FileIdentity>& identity) {
  if (!identity || identity->is_directory) return std::nullopt;
  const auto modified = nanos_since_1970(identity->modified);
  if (!modified) return std::nullopt;
  FileFingerprint fingerprint;
  fingerprint.size = identity->size;
  fingerprint.modified_nanos = *modified;
  if (identity->created) fingerprint.created_nanos = nanos_since_1970(*identity->created);
  // Where the file system numbers a file afresh once it leaves the cache and keeps no change
  // time, neither is the file's own: the volume alone is named, and size and times decide.
  const std::uint64_t index = identity->lasting_numbers ? identity->file_index : 0;
  fingerprint.identity = identity_text(identity->volume, index);
  if (identity->lasting_numbers) fingerprint.changed = change_time_text(identity->changed);
  return fingerprint;
}

}  // namespace velmoran
