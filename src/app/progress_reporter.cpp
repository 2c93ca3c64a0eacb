/*
 * Sends `operation-progress` events for long work and gives that work its point to stop. A
 * reporter is made once per operation and passed down; each report is weighed against the last one
 * sent, under the throttle's lock, and dropped if it adds little. A silent reporter has no App, so
 * it sends nothing, yet its cancel flag still stops the work.
 */
#include "app/progress_reporter.hpp"

#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "records/json_writer.hpp"

namespace velmoran {

// The throttle starts with an empty phase, so the first report that names a phase differs from it
// and goes out at once.
ProgressReporter::ProgressReporter(App* app, std::optional<std::string> id, DownloadCancelFlag flag,
                                   SteadyClock::time_point now)
    : app_(app),
      operation_id_(std::move(id)),
      flag_(std::move(flag)),
      throttle_(std::make_shared<Poisonable<ProgressThrottle>>(ProgressThrottle{std::string(), now})) {}

ProgressReporter create_progress_reporter(App& app, const DownloadCancelFlag& flag) {
  // The id is read once, here, so the operation must already have begun; a reporter made while the
  // registry is idle carries no id for good.
  return ProgressReporter(&app, current_operation_id(app), flag, app.now());
}

ProgressReporter create_silent_progress_reporter(const DownloadCancelFlag& flag) {
  return ProgressReporter(nullptr, std::nullopt, flag, SteadyClock::now());
}

std::string operation_progress_payload(const std::optional<std::string>& operation_id, std::string_view phase,
                                       std::string_view current_file_path, std::uint64_t processed_files,
                                       std::optional<std::uint64_t> total_files) {
  json::Writer w;
  w.begin_object()
      .field("operationId", operation_id)
      .field("phase", phase)
      .field("currentFilePath", current_file_path)
      .field("processedFiles", processed_files)
      .field("totalFiles", total_files)
      .end_object();
  return w.take();
}

void report_progress(const ProgressReporter& reporter, std::string_view phase, const std::filesystem::path& path,
                     std::uint64_t processed_files, std::optional<std::uint64_t> total_files) {
  if (reporter.app_ == nullptr) return;
  auto held = reporter.throttle_->lock();
  if (!held) return;
  ProgressThrottle& throttle = **held;
  App& app = *reporter.app_;
  const auto elapsed = std::max(app.now() - throttle.last_send, SteadyClock::duration::zero());
  // A new phase, a count of zero and the last file skip the wait. Within a phase, file 7 of 50 is
  // dropped 199 ms after the last send and sent at 200 ms, while file 50 of 50 goes out at any
  // time. Without a total there is no last file to recognise.
  const bool send = phase != throttle.last_phase || processed_files == 0 ||
                    (total_files && *total_files == processed_files) || elapsed >= kProgressInterval;
  if (!send) return;
  app.events().emit("operation-progress", operation_progress_payload(reporter.operation_id_, phase, path_text(path),
                                                                     processed_files, total_files));
  // Dropped reports leave the throttle as it was, so they never put off the next send.
  throttle.last_phase.assign(phase);
  throttle.last_send = app.now();
}

Status report_progress_unless_cancelled(const ProgressReporter& reporter, std::string_view phase,
                                        const std::filesystem::path& path, std::uint64_t processed_files,
                                        std::optional<std::uint64_t> total_files) {
  // Checked before reporting, so a cancelled operation sends no further progress from here.
  if (auto ok = ensure_not_cancelled(reporter.cancel_flag()); !ok) return ok;
  report_progress(reporter, phase, path, processed_files, total_files);
  return {};
}

Status report_progress_unless_cancelled(const ProgressReporter* reporter, std::string_view phase,
                                        const std::filesystem::path& path, std::uint64_t processed_files,
                                        std::optional<std::uint64_t> total_files) {
  if (reporter == nullptr) return {};
  return report_progress_unless_cancelled(*reporter, phase, path, processed_files, total_files);
}

}  // namespace velmoran
