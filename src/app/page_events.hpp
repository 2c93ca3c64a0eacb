#pragma once
// Byte progress and stage events of downloads and setup. Each carries the id of the operation
// active at the moment it is sent, so the page can tell its own action's events apart.
#include <cstdint>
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
  // Bytes counted for the speed figure, and the moment from which the speed is measured.
  std::uint64_t speed_bytes = 0;
  SteadyClock::time_point speed_start;
};

void emit_download_progress(App& app, const DownloadProgress& progress);
void emit_transfer_phase(App& app, std::string_view phase, std::string_view file_path);
void emit_setup_phase(App& app, std::string_view phase);

// The arithmetic of `download-progress`, exposed for its tests.
double overall_percent(std::uint64_t downloaded, std::uint64_t to_download);
double speed_bytes_per_sec(std::uint64_t bytes, SteadyClock::duration elapsed);

}  // namespace velmoran
