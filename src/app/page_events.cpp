/*
 * Turns the state of downloads and setup into JSON events for the app's event sink. For byte
 * progress, moved_at starts a run's clock, and emit combines one file's standing with the run's
 * totals and speed before emit_download_progress writes the payload. The operation id is looked up
 * anew for every event, which takes the registry lock for a moment.
 */
#include "app/page_events.hpp"

#include <algorithm>

#include "app/operation_registry.hpp"
#include "base/saturating.hpp"
#include "records/json_writer.hpp"

namespace velmoran {

double overall_percent(std::uint64_t downloaded, std::uint64_t to_download) {
  if (to_download == 0) return 0.0;
  // Divide first: multiplying first gives 33.333333333333336 for one byte of three.
  const double percent = (static_cast<double>(downloaded) / static_cast<double>(to_download)) * 100.0;
  // The clamp covers a run that received more than its list announced: 150 bytes of 100 read as
  // 100, not 150.
  return std::clamp(percent, 0.0, 100.0);
}

double speed_bytes_per_sec(std::uint64_t bytes, SteadyClock::duration elapsed) {
  if (elapsed <= SteadyClock::duration::zero()) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder are converted apart: 1,500,000,000 ns become 1 + 0.5, so 3000
  // bytes give 2000 per second.
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(bytes) / seconds;
}

void emit_download_progress(App& app, const DownloadProgress& p) {
  json::Writer w;
  w.begin_object()
      .field("operationId", current_operation_id(app))
      .field("currentFileIndex", p.current_file_index)
      .field("totalFiles", p.total_files)
      .field("currentFilePath", p.current_file_path)
      .field("currentFileBytes", p.current_file_bytes)
      .field("currentFileTotal", p.current_file_total)
      .field("overallPercent", overall_percent(p.total_bytes_downloaded, p.total_bytes_to_download))
      .field("totalBytesToDownload", p.total_bytes_to_download)
      .field("totalBytesDownloaded", p.total_bytes_downloaded)
      .field("speedBytesPerSec", p.speed_bytes_per_sec)
      .end_object();
  app.events().emit("download-progress", w.take());
}

ByteProgress::ByteProgress(std::uint64_t total_files, std::uint64_t total_bytes,
                           std::optional<double> limit_bytes_per_second)
    : total_files_(total_files), total_bytes_(total_bytes), limit_(limit_bytes_per_second) {}

void ByteProgress::moved_at(SteadyClock::time_point now) {
  SteadyClock::rep expected = kNotYet;
  // The exchange succeeds only while the value is still kNotYet, so of several threads one sets
  // the start and later calls leave it alone.
  first_moved_.compare_exchange_strong(expected, now.time_since_epoch().count());
}

double ByteProgress::speed(std::uint64_t moved, SteadyClock::time_point now) const {
  const SteadyClock::rep first = first_moved_.load();
  if (first == kNotYet) return 0.0;
  const auto elapsed = now - SteadyClock::time_point(SteadyClock::duration(first));
  // Another thread may have stored a start later than this caller's `now`; the negative span then
  // counts as zero and the speed reads 0.
  const double average = speed_bytes_per_sec(moved, std::max(elapsed, SteadyClock::duration::zero()));
  return limit_ ? std::min(average, *limit_) : average;
}

void ByteProgress::emit(App& app, const FileProgress& file, std::uint64_t moved) const {
  DownloadProgress progress;
  progress.current_file_index = file.index;
  progress.total_files = total_files_;
  progress.current_file_path = file.path;
  progress.current_file_bytes = file.bytes;
  progress.current_file_total = file.total;
  // Counts the file's bytes whether or not this run moved them: 300 from earlier files and 50 of
  // this one make 350. `moved` feeds the speed alone, so a resumed file raises the percentage
  // without raising the speed.
  progress.total_bytes_downloaded = saturating_add(file.done_before, file.bytes);
  progress.total_bytes_to_download = total_bytes_;
  progress.speed_bytes_per_sec = speed(moved, app.now());
  emit_download_progress(app, progress);
}

void emit_transfer_phase(App& app, std::string_view phase, std::string_view file_path) {
  json::Writer w;
  w.begin_object()
      .field("operationId", current_operation_id(app))
      .field("phase", phase)
      .field("filePath", file_path)
      .end_object();
  app.events().emit("transfer-phase", w.take());
}

void emit_setup_phase(App& app, std::string_view phase) {
  json::Writer w;
  w.begin_object().field("operationId", current_operation_id(app)).field("phase", phase).end_object();
  app.events().emit("setup-phase", w.take());
}

}  // namespace velmoran
