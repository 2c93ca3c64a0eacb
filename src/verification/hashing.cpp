#include "verification/hashing.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/os_error.hpp"
#include "records/json_writer.hpp"

namespace velmoran {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
double seconds_since(SteadyClock::time_point start, SteadyClock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start).count();
  return std::max(seconds, 0.001);
}

std::unexpected<Failure> could_not_verify(const std::filesystem::path& path, int error) {
  return fail("Could not verify " + path_text(path) + ": " + os_error_text(error));
}

// Reads the file in 1 MiB pieces into a SHA-256; after each piece `after_piece` gets the bytes
// hashed so far.
template <class AfterPiece>
Result<std::string> hash_pieces(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                                AfterPiece&& after_piece) {
  if (flag.is_set()) return cancelled_failure();
  errno = 0;
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return could_not_verify(path, errno);
  // Our own buffer is the only one: the stream hands each read straight to the system.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  Sha256Stream digest;
  const auto buffer = std::make_unique<unsigned char[]>(kHashPieceBytes);
  std::uint64_t total = 0;
  for (;;) {
    if (flag.is_set()) return cancelled_failure();
    errno = 0;
    const std::size_t read = std::fread(buffer.get(), 1, kHashPieceBytes, file.get());
    if (read == 0) {
      if (std::ferror(file.get()) != 0) return could_not_verify(path, errno != 0 ? errno : EIO);
      if (flag.is_set()) return cancelled_failure();
      return digest.finish_hex();
    }
    digest.update(reinterpret_cast<const char*>(buffer.get()), read);
    total += read;
    after_piece(total);
  }
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string to_json(const VerificationProgressEvent& e) {
  json::Writer w;
  w.begin_object()
      .field("operationId", e.operation_id)
      .field("currentFileIndex", e.current_file_index)
      .field("totalFiles", e.total_files)
      .field("currentFilePath", e.current_file_path)
      .field("currentFileBytes", e.current_file_bytes)
      .field("currentFileTotal", e.current_file_total)
      .field("totalBytesToVerify", e.total_bytes_to_verify)
      .field("totalBytesVerified", e.total_bytes_verified)
      .field("overallPercent", e.overall_percent)
      .field("speedBytesPerSec", e.speed_bytes_per_sec)
      .end_object();
  return w.take();
}

Result<std::string> hash_file(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                              VerificationProgressState& state) {
  return hash_pieces(path, flag, [&state](std::uint64_t total) {
    state.current_file_bytes = total;
    if (state.clock() - state.last_report >= state.report_interval) report_verification_progress(state);
  });
}

Result<std::string> hash_file_with_progress(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                                            const SingleFileProgress& progress, std::uint64_t& bytes,
                                            SteadyClock::time_point& last_emit) {
  return hash_pieces(path, flag, [&](std::uint64_t total) {
    bytes = total;
    const auto now = progress.app != nullptr ? progress.app->now() : SteadyClock::now();
    if (now - last_emit >= kVerificationReportInterval) {
      emit_verification_progress(progress, bytes, false);
      last_emit = now;
    }
  });
}

VerificationProgressEvent build_verification_progress(const VerificationProgressState& state,
                                                      SteadyClock::time_point now) {
  VerificationProgressEvent e;
  const std::uint64_t files = state.file_sizes.size();
  e.operation_id = state.operation_id;
  e.total_bytes_verified = saturating_add(state.bytes_verified, state.current_file_bytes);
  if (state.total_bytes_to_verify > 0) {
    e.overall_percent = std::min(static_cast<double>(e.total_bytes_verified) /
                                     static_cast<double>(state.total_bytes_to_verify) * 100.0,
                                 100.0);
  } else if (files > 0) {
    e.overall_percent = static_cast<double>(state.files_done) / static_cast<double>(files) * 100.0;
  } else {
    e.overall_percent = 100.0;
  }
  e.current_file_index = files > 0 ? state.current_file_index + 1 : 0;
  e.total_files = files;
  e.current_file_path = state.current_file_path;
  e.current_file_bytes = state.current_file_bytes;
  e.current_file_total = state.current_file_index < files ? state.file_sizes[state.current_file_index] : 0;
  e.total_bytes_to_verify = state.total_bytes_to_verify;
  e.speed_bytes_per_sec = static_cast<double>(e.total_bytes_verified) / seconds_since(state.start, now);
  return e;
}

void report_verification_progress(VerificationProgressState& state) {
  const auto now = state.clock();
  if (state.progress) state.progress(build_verification_progress(state, now));
  state.last_report = now;
}

void emit_verification_progress(App& app, const VerificationProgressEvent& event) {
  app.events().emit("verification-progress", to_json(event));
}

VerificationProgressCallback verification_progress_emitter(App& app) {
  return [&app](const VerificationProgressEvent& event) { emit_verification_progress(app, event); };
}

VerificationProgressEvent build_single_file_progress(const SingleFileProgress& progress, std::uint64_t bytes,
                                                     bool done, SteadyClock::time_point now) {
  VerificationProgressEvent e;
  e.operation_id = progress.operation_id;
  e.current_file_index = 1;
  e.total_files = 1;
  e.current_file_path = progress.displayed_path;
  e.current_file_bytes = bytes;
  e.current_file_total = progress.total_size;
  e.total_bytes_to_verify = progress.total_size;
  e.total_bytes_verified = bytes;
  if (progress.total_size > 0) {
    e.overall_percent =
        std::clamp(static_cast<double>(bytes) / static_cast<double>(progress.total_size) * 100.0, 0.0, 100.0);
  } else {
    e.overall_percent = done ? 100.0 : 0.0;
  }
  e.speed_bytes_per_sec = static_cast<double>(bytes) / seconds_since(progress.start, now);
  return e;
}

void emit_verification_progress(const SingleFileProgress& progress, std::uint64_t bytes, bool done) {
  if (progress.app == nullptr) return;
  emit_verification_progress(*progress.app, build_single_file_progress(progress, bytes, done, progress.app->now()));
}

}  // namespace velmoran
