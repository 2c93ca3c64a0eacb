#pragma once
// SHA-256 of whole client files in 1 MiB pieces, with the stop flag looked at between pieces and
// the `verification-progress` event that keeps the page's progress strip moving.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "file_sink/sha256.hpp"
#include "platform/read_file.hpp"

namespace velmoran {

inline constexpr std::size_t kHashPieceBytes = 1'048'576;
inline constexpr std::chrono::nanoseconds kVerificationReportInterval = std::chrono::milliseconds(200);

// The payload of `verification-progress`.
struct VerificationProgressEvent {
  std::optional<std::string> operation_id;
  std::uint64_t current_file_index = 0;
  std::uint64_t total_files = 0;
  std::string current_file_path;
  std::uint64_t current_file_bytes = 0;
  std::uint64_t current_file_total = 0;
  std::uint64_t total_bytes_to_verify = 0;
  std::uint64_t total_bytes_verified = 0;
  double overall_percent = 0.0;
  double speed_bytes_per_sec = 0.0;
  bool operator==(const VerificationProgressEvent&) const = default;
};

std::string to_json(const VerificationProgressEvent& event);

using VerificationProgressCallback = std::function<void(const VerificationProgressEvent&)>;

// The progress of one verification over a list of files; kept up to date by the verification
// engine and by hash_file.
struct VerificationProgressState {
  std::vector<std::uint64_t> file_sizes;
  std::string current_file_path;
  std::optional<std::string> operation_id;
  SteadyClock::time_point start;
  SteadyClock::time_point last_report;
  std::chrono::nanoseconds report_interval = kVerificationReportInterval;
  VerificationProgressCallback progress;
  std::uint64_t total_bytes_to_verify = 0;
  std::uint64_t bytes_verified = 0;
  std::uint64_t current_file_index = 0;
  std::uint64_t current_file_bytes = 0;
  std::uint64_t files_done = 0;
  // The monotonic clock; tests give their own.
  std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };
};

// The progress of hashing one downloaded file.
struct SingleFileProgress {
  App* app = nullptr;
  std::optional<std::string> operation_id;
  std::string displayed_path;
  std::uint64_t total_size = 0;
  SteadyClock::time_point start;
};

// Reads the file in 1 MiB pieces into a SHA-256 and gives its 64 lower-case hexadecimal digits;
// after each piece `after_piece` gets the bytes hashed so far. After a full piece the next one is
// read while this one is hashed; a file that ends within its first piece costs no more than
// plain reads. "Operation cancelled" (the flag is read before the file is opened and after each
// piece); "Could not verify {}: {}".
Result<std::string> hash_pieces(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                                const std::function<void(std::uint64_t)>& after_piece);
// The same of a file already open for reading; `path` names it in messages.
Result<std::string> hash_pieces(platform::ReadFile file, const std::filesystem::path& path,
                                const DownloadCancelFlag& flag, const std::function<void(std::uint64_t)>& after_piece);

// The digest as 64 lower-case hexadecimal digits; reports through the state at most once per
// report interval. "Operation cancelled"; "Could not verify {}: {}".
Result<std::string> hash_file(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                              VerificationProgressState& state);

// The same for one file, emitting single-file events itself; `bytes` and `last_emit` are the
// caller's and are kept up to date. No event goes out at the end of the file.
Result<std::string> hash_file_with_progress(platform::ReadFile file, const std::filesystem::path& path,
                                            const DownloadCancelFlag& flag, const SingleFileProgress& progress,
                                            std::uint64_t& bytes, SteadyClock::time_point& last_emit);

// Builds one event from the state, hands it to the state's callback and notes the time.
void report_verification_progress(VerificationProgressState& state);
VerificationProgressEvent build_verification_progress(const VerificationProgressState& state,
                                                      SteadyClock::time_point now);

// Sends an event to the page; a failure to send is ignored.
void emit_verification_progress(App& app, const VerificationProgressEvent& event);
// The engine's callback: emits every event through the application.
VerificationProgressCallback verification_progress_emitter(App& app);

// The single-file form.
VerificationProgressEvent build_single_file_progress(const SingleFileProgress& progress, std::uint64_t bytes,
                                                     bool done, SteadyClock::time_point now);
void emit_verification_progress(const SingleFileProgress& progress, std::uint64_t bytes, bool done);

}  // namespace velmoran
