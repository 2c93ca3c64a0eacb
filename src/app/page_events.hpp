#pragma once
// Byte progress and stage events of downloads and setup. Each carries the id of the operation
// active at the moment it is sent, so the page can tell its own action's events apart.
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace velmoran {

struct DownloadProgress {
  std::uint64_t current_file_index = 0;
  std::uint64_t total_files = 0;
  std::string current_file_path;
  std::uint64_t current_file_bytes = 0;
  std::uint64_t current_file_total = 0;
  std::uint64_t total_bytes_downloaded = 0;
  std::uint64_t total_bytes_to_download = 0;
  double speed_bytes_per_sec = 0.0;
};

void emit_download_progress(App& app, const DownloadProgress& progress);

// Where one file of a run stands: its 1-based index and path, its bytes done of its total, and
// the bytes of the run's files before it.
struct FileProgress {
  std::uint64_t index = 0;
  std::string_view path;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t done_before = 0;
};

// One run of files as `download-progress` tells it: the file count and byte total of its list,
// and its speed. The speed is the average since the run's first moved byte, counting only bytes
// this run moved (never those a file already had), over all the time since then, pauses
// included; with a speed limit it never reads above the limit: a transfer that catches up after
// a slow start keeps to the limit over its run, and its burst is no speed of its own. Its
// progress may be sent from more than one thread.
class ByteProgress {
 public:
  ByteProgress(std::uint64_t total_files, std::uint64_t total_bytes,
               std::optional<double> limit_bytes_per_second = std::nullopt);
  ByteProgress(const ByteProgress&) = delete;
  ByteProgress& operator=(const ByteProgress&) = delete;

  std::uint64_t total_files() const { return total_files_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  // The run moved bytes at `now`: the first call starts the speed's clock.
  void moved_at(SteadyClock::time_point now);
  // The speed once the run moved `moved` bytes, at `now`; 0 before any time has passed.
  double speed(std::uint64_t moved, SteadyClock::time_point now) const;
  // Sends `download-progress` for `file`, the run having moved `moved` bytes.
  void emit(App& app, const FileProgress& file, std::uint64_t moved) const;

 private:
  static constexpr SteadyClock::rep kNotYet = std::numeric_limits<SteadyClock::rep>::min();

  std::uint64_t total_files_;
  std::uint64_t total_bytes_;
  std::optional<double> limit_;
  std::atomic<SteadyClock::rep> first_moved_{kNotYet};
};
void emit_transfer_phase(App& app, std::string_view phase, std::string_view file_path);
void emit_setup_phase(App& app, std::string_view phase);

// The arithmetic of `download-progress`, exposed for its tests.
double overall_percent(std::uint64_t downloaded, std::uint64_t to_download);
double speed_bytes_per_sec(std::uint64_t bytes, SteadyClock::duration elapsed);

}  // namespace velmoran
