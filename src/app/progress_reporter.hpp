/*
 * Declares the handle that long work carries to report progress and to learn that it should stop.
 * The two create functions are the way to get one, since the constructor is private. Copies of a
 * reporter share the cancel flag's state and the throttle, so work split among several holders is
 * limited as one stream and stopped by one flag.
 */
#pragma once
// Tells the page which phase and file a long operation is at, throttled so that a loop over
// thousands of files does not flood it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/poisonable.hpp"
#include "base/result.hpp"

namespace velmoran {

// Allows about five routine reports a second within one phase (1000 / 200).
inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(200);

// Describes the last report that was sent, not the last one asked for.
struct ProgressThrottle {
  std::string last_phase;
  SteadyClock::time_point last_send;
};

class ProgressReporter {
 public:
  App* app() const { return app_; }
  const std::optional<std::string>& operation_id() const { return operation_id_; }
  const DownloadCancelFlag& cancel_flag() const { return flag_; }

 private:
  friend ProgressReporter create_progress_reporter(App& app, const DownloadCancelFlag& flag);
  friend ProgressReporter create_silent_progress_reporter(const DownloadCancelFlag& flag);
  friend void report_progress(const ProgressReporter&, std::string_view, const std::filesystem::path&,
                              std::uint64_t, std::optional<std::uint64_t>);
  ProgressReporter(App* app, std::optional<std::string> id, DownloadCancelFlag flag,
                   SteadyClock::time_point now);

  // Null in a silent reporter, so callers of app() must check it.
  App* app_;
  // Fixed at creation; it does not follow the registry if another operation starts later.
  std::optional<std::string> operation_id_;
  DownloadCancelFlag flag_;
  // Shared by copies and reached through a pointer, which is why report_progress can update it
  // through a const reporter; its lock makes the check and the update one step.
  std::shared_ptr<Poisonable<ProgressThrottle>> throttle_;
};

ProgressReporter create_progress_reporter(App& app, const DownloadCancelFlag& flag);
ProgressReporter create_silent_progress_reporter(const DownloadCancelFlag& flag);

void report_progress(const ProgressReporter& reporter, std::string_view phase, const std::filesystem::path& path,
                     std::uint64_t processed_files, std::optional<std::uint64_t> total_files);

// Meant to be called once per item in a loop: a failure means the operation was cancelled, and the
// caller should return it instead of going on.
Status report_progress_unless_cancelled(const ProgressReporter& reporter, std::string_view phase,
                                        const std::filesystem::path& path, std::uint64_t processed_files,
                                        std::optional<std::uint64_t> total_files);
// For work that may run without a reporter: with none, it succeeds without looking at the flag.
Status report_progress_unless_cancelled(const ProgressReporter* reporter, std::string_view phase,
                                        const std::filesystem::path& path, std::uint64_t processed_files,
                                        std::optional<std::uint64_t> total_files);

// The payload of `operation-progress`.
std::string operation_progress_payload(const std::optional<std::string>& operation_id, std::string_view phase,
                                       std::string_view current_file_path, std::uint64_t processed_files,
                                       std::optional<std::uint64_t> total_files);

}  // namespace velmoran
