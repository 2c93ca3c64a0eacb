/*
 * Appends dated entries to the activity log and builds a text report from the ends of the two
 * logs. Writing is best-effort: without a usable folder or log file the entries are dropped, and
 * the caller is not told. Reading keeps the failure until the report is put together, where a
 * placeholder takes the place of the unreadable log, so the other section still appears.
 */
#include "app/activity_log.hpp"

#include <cstdio>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "base/version.hpp"
#include "app/cancellable.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogUnavailable = "(log unavailable)";

// UTF-8 bytes of the form 10xxxxxx, which can't begin a character; the cast keeps the comparison
// right where char is signed.
bool is_continuation_byte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x80 && value <= 0xBF;
}

}  // namespace

std::string format_log_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative even before 1970. For 90061
  // seconds after the epoch, the day is 1970-01-02 and the remaining 3661 seconds give 01:01:01.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

void append_saved_data_log(App& app, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  auto folder = resolve_app_data_dir(app);
  if (!folder) return;
  append_saved_data_log(*folder, entries);
}

void append_saved_data_log(const fs::path& data_dir, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  auto log = platform::OutputFile::open_append(data_dir / kSavedDataLogName);
  if (!log) return;
  const std::string time = format_log_time(std::chrono::system_clock::now());
  for (const auto& entry : entries) {
    // One write per line, so a line of a failed write never merges into the next one.
    (void)log->write_all(time + "  " + entry + "\n");
  }
  (void)log->close();
}

// The returned function keeps a reference to the app, so it must not be called after the app is
// gone.
ActivityNote activity_note(App& app) {
  return [&app](const std::string& entry) { append_saved_data_log(app, {entry}); };
}

std::string set_aside_entry(std::string_view what, const fs::path& path, std::string_view why,
                            std::string_view after) {
  return "The " + std::string(what) + " " + path_text(path) + " was set aside because " + std::string(why) +
         "; a new one replaced it, and " + std::string(after) + ".";
}

Result<std::string> read_log_tail(const fs::path& path) {
  auto tail = platform::read_file_tail(path, kLogTailBytes);
  if (!tail) return fail(os_error_text(tail.error()));
  std::string_view bytes = tail->bytes;
  // Only a cut file can start inside a character; a shorter one keeps its stray leading bytes,
  // which the lossy conversion then handles. If the cut falls between C3 and A9, the leading A9 is
  // skipped and the text starts at the next character.
  if (tail->length > kLogTailBytes) {
    std::size_t skip = 0;
    while (skip < bytes.size() && is_continuation_byte(bytes[skip])) ++skip;
    bytes.remove_prefix(skip);
  }
  return utf8_lossy(bytes);
}

std::string build_diagnostics_report(const fs::path& data_dir) {
  std::string report = "Velmoran Launcher " + std::string(launcher_version()) + " diagnostics";
  report += '\n';
  for (std::string_view name : {kUpdateCheckedFilesLogName, kSavedDataLogName}) {
    auto text = read_log_tail(data_dir / name);
    report += "\n--- ";
    report += name;
    report += " ---\n";
    // The view points into this round's text, so it must be appended before the round ends.
    report += text ? std::string_view(*text) : kLogUnavailable;
    report += '\n';
  }
  return report;
}

Result<std::string> collect_diagnostics(App& app) {
  auto folder = resolve_app_data_dir(app);
  if (!folder) return fail(folder.error());
  // The job gets its own copy of the folder path and doesn't touch the app. The report itself
  // can't fail, so an error here comes from running the job.
  auto report = run_blocking<std::string>(
      app, [data_dir = *folder]() -> Result<std::string> { return build_diagnostics_report(data_dir); });
  if (!report) return fail(prefixed("Could not collect diagnostics: ", std::move(report.error())));
  return report;
}

}  // namespace velmoran
