#pragma once
// One attempt's transfer of one file into its part file: the whole file or, when the part file
// holds a usable beginning, the rest of it with a checked byte range; the answer and every piece
// of the body within their deadlines, a cancel seen at every tick, the speed limit, throttled
// progress, and the part file forced to disk before its length is checked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/page_events.hpp"
#include "base/result.hpp"
#include "file_sink/part_file.hpp"
#include "game_folder/destination_guard.hpp"
#include "net/https_client.hpp"
#include "platform/open_folder.hpp"

namespace velmoran {

// The byte counters of one run of the engine.
struct DownloadCounters {
  std::uint64_t completed_bytes = 0;     // files finished or skipped so far
  std::uint64_t current_file_bytes = 0;  // what the current file's part file holds
  std::uint64_t bytes_this_run = 0;      // received over the network in this run
};

// What every step of one run shares.
struct DownloadRun {
  App& app;
  const DownloadCancelFlag& flag;
  const HttpsClient& client;
  DownloadCounters counters;
  // The list's file count and byte total, and the speed of the bytes this run receives.
  ByteProgress progress;
  std::optional<double> limit_bytes_per_second;
  // Where the speed limit's credit starts.
  SteadyClock::time_point start;
};

// One file of the list, as the engine names and places it.
struct DownloadTarget {
  std::uint64_t index = 0;  // 1-based
  std::string relative;     // normalised, "/"-separated, listed case: names the file everywhere
  // The folder the destination and its part file lie in, held open and judged for the run:
  // every change to either is made inside it.
  std::shared_ptr<const HeldFolder> folder;
  // Full paths, spelled as they lie; their last names are their names in `folder`.
  std::filesystem::path destination;
  std::filesystem::path part;
  std::string url;
  std::uint64_t size = 0;
  std::string hash;
};

// Sends `download-progress` with the run's counters for this file.
void emit_file_progress(DownloadRun& run, const DownloadTarget& file);

// Fetches the bytes the part file lacks, starting at `offset` (0, or the part file's length,
// at most the listed size). Succeeds when the part file holds exactly the listed size, giving
// the offset the body really started at (0 when the server sent the whole file). A failure ends
// the attempt only, unless its kind says cancelled or end_run. The transfer and the part file are
// closed when this returns; with `kept`, the part file is left unflushed and open there instead,
// for one flush with a group of small files.
Result<std::uint64_t> transfer_file(DownloadRun& run, const DownloadTarget& file, std::uint64_t offset,
                                    std::optional<PartFile>* kept = nullptr);

}  // namespace velmoran
