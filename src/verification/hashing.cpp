/*
 * Hashes files piece by piece and turns the bytes hashed so far into progress events. The
 * hash_pieces overload that takes an open file does the reading; hash_file and
 * hash_file_with_progress wrap it with a callback that notes the byte count and reports once the
 * interval has passed. One pair of builders makes the event for a list of files or for a single
 * file, and the emitters send it through the application as JSON. The piece buffers are shared by
 * the whole process under a mutex, while progress state belongs to the caller and is changed here
 * without a lock.
 */
#include "verification/hashing.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/saturating.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/os_error.hpp"
#include "platform/piece_reader.hpp"
#include "records/record_codec.hpp"

namespace velmoran::json {

// The strings are the keys of the JSON payload, so whatever listens for the event depends on their
// spelling.
template <>
struct RecordTraits<VerificationProgressEvent> {
  static constexpr std::string_view name = "VerificationProgressEvent";
  static constexpr auto fields = std::tuple{
      field("operationId", &VerificationProgressEvent::operation_id),
      field("currentFileIndex", &VerificationProgressEvent::current_file_index),
      field("totalFiles", &VerificationProgressEvent::total_files),
      field("currentFilePath", &VerificationProgressEvent::current_file_path),
      field("currentFileBytes", &VerificationProgressEvent::current_file_bytes),
      field("currentFileTotal", &VerificationProgressEvent::current_file_total),
      field("totalBytesToVerify", &VerificationProgressEvent::total_bytes_to_verify),
      field("totalBytesVerified", &VerificationProgressEvent::total_bytes_verified),
      field("overallPercent", &VerificationProgressEvent::overall_percent),
      field("speedBytesPerSec", &VerificationProgressEvent::speed_bytes_per_sec),
  };
};

}  // namespace velmoran::json

namespace velmoran {
namespace {

// At least a millisecond, so that a report made at the very start divides by 0.001 and not by
// zero.
double seconds_since(SteadyClock::time_point start, SteadyClock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start).count();
  return std::max(seconds, 0.001);
}

std::unexpected<Failure> could_not_verify(const std::filesystem::path& path, int error) {
  return fail("Could not verify " + path_text(path) + ": " + os_error_text(error));
}

// The two pieces' buffers of one hash, handed on to the next hash once it is done. A buffer made
// afresh for every file comes as fresh pages: wine's heap gives a block this large back to the
// system when it is freed, and its read touches every page of the buffer it is given, so each
// file cost a fault and a cleared page for the whole of both pieces, whatever its size. Over a
// client of small files that was most of a Quick Repair's time. As many are kept as the hashes
// that usually run at once; the memory of a kept one is touched already.
class PieceBuffers {
 public:
  // Takes a kept block if there is one. The allocation happens after the lock is released, so
  // other hashes don't wait for it.
  PieceBuffers() {
    Kept& kept = kept_buffers();
    {
      std::lock_guard<std::mutex> held(kept.mutex);
      if (!kept.buffers.empty()) {
        buffers_ = std::move(kept.buffers.back());
        kept.buffers.pop_back();
      }
    }
    // One block holds both pieces, and its bytes are left unset: they are read only as far as a
    // file read has filled them.
    if (!buffers_) buffers_ = std::make_unique_for_overwrite<char[]>(2 * kHashPieceBytes);
  }
  // Hands the block back unless four are kept already. When five hashes end together, the fifth
  // block is freed with the member, after the lock is released.
  ~PieceBuffers() {
    Kept& kept = kept_buffers();
    std::lock_guard<std::mutex> held(kept.mutex);
    if (kept.buffers.size() < kKeptBuffers) kept.buffers.push_back(std::move(buffers_));
  }
  PieceBuffers(const PieceBuffers&) = delete;
  PieceBuffers& operator=(const PieceBuffers&) = delete;

  char* first() const { return buffers_.get(); }
  char* second() const { return buffers_.get() + kHashPieceBytes; }

 private:
  static constexpr std::size_t kKeptBuffers = 4;
  struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> buffers;
  };
  // Never destroyed: a hash may still end on another thread while the process exits.
  static Kept& kept_buffers() {
    static Kept* const kept = new Kept;
    return *kept;
  }
  std::unique_ptr<char[]> buffers_;
};

}  // namespace

Result<std::string> hash_pieces(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                                const std::function<void(std::uint64_t)>& after_piece) {
  // Looked at before opening, so a cancelled run gets the cancel message even for a file that
  // can't be opened.
  if (flag.is_set()) return cancelled_failure();
  auto opened = platform::ReadFile::open(path);
  if (!opened) return could_not_verify(path, opened.error());
  return hash_pieces(std::move(*opened), path, flag, after_piece);
}

// Two buffers take turns: one is hashed while the other is filled. A file of 2.5 MiB calls
// after_piece with 1048576, 2097152 and 2621440; an empty one never calls it and gives the digest
// of no bytes.
Result<std::string> hash_pieces(platform::ReadFile file, const std::filesystem::path& path,
                                const DownloadCancelFlag& flag, const std::function<void(std::uint64_t)>& after_piece) {
  if (flag.is_set()) return cancelled_failure();
  // Declared before the reader, so they outlive it: a read still running at a return lands in
  // memory that still exists, since the reader waits for it as it goes.
  const PieceBuffers buffers;
  platform::PieceReader reader(std::move(file));
  Sha256Stream digest;
  char* piece = buffers.first();
  char* next = buffers.second();
  std::uint64_t total = 0;
  auto read = reader.read(piece, kHashPieceBytes);
  for (;;) {
    if (!read) return could_not_verify(path, read.error());
    // Only a read of zero bytes ends the file; a short piece does not. The flag is read once more
    // here, so a cancel during the last read still wins over a finished digest.
    if (*read == 0) {
      if (flag.is_set()) return cancelled_failure();
      return digest.finish_hex();
    }
    // A short piece usually means the end is near, so the read that confirms it is a plain one. A
    // file of exactly 1 MiB does start a read ahead, which then collects zero bytes.
    const bool ahead = *read == kHashPieceBytes;
    if (ahead) {
      if (auto started = reader.start(next, kHashPieceBytes); !started) return could_not_verify(path, started.error());
    }
    digest.update(piece, *read);
    total += *read;
    // Runs before the flag is looked at, so the piece hashed last is counted even when the hash is
    // then cancelled.
    after_piece(total);
    if (flag.is_set()) return cancelled_failure();
    // After the swap `piece` is the buffer the started read is filling, and the collected count
    // belongs to it. Without a read ahead it is simply the free buffer for the next read.
    std::swap(piece, next);
    read = ahead ? reader.collect() : reader.read(piece, kHashPieceBytes);
  }
}

std::string to_json(const VerificationProgressEvent& event) { return json::encode(event); }

// The byte count is stored after every piece, the report is made only when due. Neither
// bytes_verified nor files_done is touched, and an empty file leaves current_file_bytes as it was,
// so the caller settles these between files.
Result<std::string> hash_file(const std::filesystem::path& path, const DownloadCancelFlag& flag,
                              VerificationProgressState& state) {
  return hash_pieces(path, flag, [&state](std::uint64_t total) {
    state.current_file_bytes = total;
    if (state.clock() - state.last_report >= state.report_interval) report_verification_progress(state);
  });
}

Result<std::string> hash_file_with_progress(platform::ReadFile file, const std::filesystem::path& path,
                                            const DownloadCancelFlag& flag, const SingleFileProgress& progress,
                                            std::uint64_t& bytes, SteadyClock::time_point& last_emit) {
  return hash_pieces(std::move(file), path, flag, [&](std::uint64_t total) {
    bytes = total;
    // The application's clock also dates the event when it is emitted, so both use the same time
    // source. The steady clock stands in when there is no application, and then nothing is sent.
    const auto now = progress.app != nullptr ? progress.app->now() : SteadyClock::now();
    if (now - last_emit >= kVerificationReportInterval) {
      emit_verification_progress(progress, bytes, false);
      last_emit = now;
    }
  });
}

// Adds the current file's bytes to those of finished files, so a file must not be in both counts
// at once. With 300 bytes finished, 100 of the current file and 800 to verify, the result is 50
// percent.
VerificationProgressEvent build_verification_progress(const VerificationProgressState& state,
                                                      SteadyClock::time_point now) {
  VerificationProgressEvent e;
  const std::uint64_t files = state.file_sizes.size();
  e.operation_id = state.operation_id;
  e.total_bytes_verified = saturating_add(state.bytes_verified, state.current_file_bytes);
  if (state.total_bytes_to_verify > 0) {
    // Capped because the files may hold more bytes than the total announced.
    e.overall_percent = std::min(static_cast<double>(e.total_bytes_verified) /
                                     static_cast<double>(state.total_bytes_to_verify) * 100.0,
                                 100.0);
  } else if (files > 0) {
    // With only empty files there are no bytes to measure by, so the share of finished files is
    // used: 1 of 4 gives 25 percent.
    e.overall_percent = static_cast<double>(state.files_done) / static_cast<double>(files) * 100.0;
  } else {
    e.overall_percent = 100.0;
  }
  // Counted from 1 for display, while the state counts from 0; an empty list gives 0.
  e.current_file_index = files > 0 ? state.current_file_index + 1 : 0;
  e.total_files = files;
  e.current_file_path = state.current_file_path;
  e.current_file_bytes = state.current_file_bytes;
  // An index past the last file gives a size of 0 instead of reading beyond the list.
  e.current_file_total = state.current_file_index < files ? state.file_sizes[state.current_file_index] : 0;
  e.total_bytes_to_verify = state.total_bytes_to_verify;
  e.speed_bytes_per_sec = static_cast<double>(e.total_bytes_verified) / seconds_since(state.start, now);
  return e;
}

// The clock is read once, so the event's speed and last_report rest on the same moment. The time
// is noted even without a callback.
void report_verification_progress(VerificationProgressState& state) {
  const auto now = state.clock();
  if (state.progress) state.progress(build_verification_progress(state, now));
  state.last_report = now;
}

void emit_verification_progress(App& app, const VerificationProgressEvent& event) {
  app.events().emit("verification-progress", to_json(event));
}

VerificationProgressCallback verification_progress_emitter(App& app) {
  // Holds the application by reference, so the callback must not outlive it.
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
    // A file listed with size 0 has no share to compute, so it stays at 0 percent until the caller
    // says it is done.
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
