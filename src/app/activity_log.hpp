#pragma once
// The activity log (saved-data.log: where moved and retired files went) and the diagnostics
// report that gathers the ends of the launcher's two logs for the player's clipboard.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"

namespace velmoran {

inline constexpr std::string_view kSavedDataLogName = "saved-data.log";
inline constexpr std::string_view kUpdateCheckedFilesLogName = "update-checked-files.log";
inline constexpr std::uint64_t kLogTailBytes = 200'000;

// Appends "{time}  {entry}\n" per entry, all with one UTC time. Never fails: a data folder or a
// log that cannot be used is skipped silently. An empty list touches nothing.
void append_saved_data_log(App& app, const std::vector<std::string>& entries);

// The same, into the log of the data folder `data_dir`: for a thread that does not hold the app.
void append_saved_data_log(const std::filesystem::path& data_dir, const std::vector<std::string>& entries);

// Where work that holds no application handle leaves one line of the activity log.
using ActivityNote = std::function<void(const std::string&)>;
// The application's activity log, one entry a call.
ActivityNote activity_note(App& app);

// The line for a state file whose content could not be taken and that a new one replaced: "The
// {what} {path} was set aside because {why}; a new one replaced it, and {after}."
std::string set_aside_entry(std::string_view what, const std::filesystem::path& path, std::string_view why,
                            std::string_view after);

// "%Y-%m-%d %H:%M:%S UTC".
std::string format_log_time(std::chrono::system_clock::time_point time);

// The text of the file's last 200,000 bytes at most; a character cut by the start is dropped
// whole, and invalid UTF-8 becomes U+FFFD. Fails with the file system's error text.
Result<std::string> read_log_tail(const std::filesystem::path& path);

// "Velmoran Launcher {version} diagnostics" and one section per log; never fails.
std::string build_diagnostics_report(const std::filesystem::path& data_dir);

// The body of `collect_diagnostics`: builds the report on the blocking pool.
Result<std::string> collect_diagnostics(App& app);

}  // namespace velmoran
