#include "setup/clone_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/destination_guard.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

namespace velmoran {

namespace fs = std::filesystem;

std::unexpected<Failure> source_changed(const CloneFile& file) {
  return fail("The source changed while copying " + file.relative_path +
              ". Close programs using the source and retry.");
}

// Hashes each piece of a copy on its own thread while the caller copies the next one, so the copy
// runs at the speed of the disk or of the hash, whichever is slower, rather than of both added.
// A piece is either a buffer the caller read and writes itself, or a stretch of the part file
// the system copied, read back here: either way the digest is of the bytes the part file holds.
class HashPipeline {
 public:
  HashPipeline() : slice_(std::make_unique<char[]>(kSliceBytes)), worker_([this] { run(); }) {}
  ~HashPipeline() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  HashPipeline(const HashPipeline&) = delete;
  HashPipeline& operator=(const HashPipeline&) = delete;

  // Waits for the piece handed over before, then hands over this one. The caller must not
  // touch `bytes` again until the next submit or wait_idle has returned.
  void submit(Sha256Stream& stream, const char* bytes, std::size_t size) {
    hand_over(Piece{&stream, bytes, nullptr, 0, size});
  }

  // The same for `size` bytes of `part` from `offset`, which the caller must keep open until
  // the next submit or wait_idle has returned.
  void submit_read_back(Sha256Stream& stream, const platform::OutputFile& part, std::uint64_t offset,
                        std::size_t size) {
    hand_over(Piece{&stream, nullptr, &part, offset, size});
  }

  // Waits for the last piece; the first error of reading a piece back since the last call.
  std::expected<void, int> wait_idle() {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    if (error_ == 0) return {};
    return std::unexpected(std::exchange(error_, 0));
  }

 private:
  // Read back in slices that stay in the processor's cache between the read and the hash.
  static constexpr std::size_t kSliceBytes = 1 << 20;

  struct Piece {
    Sha256Stream* stream = nullptr;
    const char* bytes = nullptr;
    const platform::OutputFile* part = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  void hand_over(Piece piece) {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    piece_ = piece;
    busy_ = true;
    wake_.notify_all();
  }

  // The error number of a failed read back, 0 when the piece was hashed whole.
  int hash(const Piece& piece) {
    if (piece.part == nullptr) {
      piece.stream->update(piece.bytes, piece.size);
      return 0;
    }
    for (std::size_t done = 0; done < piece.size;) {
      const std::size_t want = std::min(kSliceBytes, piece.size - done);
      auto got = piece.part->read_back(piece.offset + done, slice_.get(), want);
      if (!got) return got.error();
      // Our own part file came back shorter than what was copied into it.
      if (*got != want) return EIO;
      piece.stream->update(slice_.get(), want);
      done += want;
    }
    return 0;
  }

  void run() {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      wake_.wait(held, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      const Piece piece = piece_;
      const bool failed = error_ != 0;
      held.unlock();
      const int error = failed ? 0 : hash(piece);
      held.lock();
      if (error != 0) error_ = error;
      busy_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Piece piece_;
  int error_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::unique_ptr<char[]> slice_;
  std::thread worker_;
};

void emit_pass_progress(App& app, const std::string& path, const CopyPosition& at, std::uint64_t bytes,
                        std::uint64_t file_total) {
  DownloadProgress progress;
  progress.current_file_index = at.index;
  progress.total_files = at.count;
  progress.current_file_path = path;
  progress.current_file_bytes = bytes;
  progress.current_file_total = file_total;
  progress.total_bytes_downloaded = saturating_add(at.copied_before, bytes);
  progress.total_bytes_to_download = at.copy_total;
  progress.speed_bytes = progress.total_bytes_downloaded;
  progress.speed_start = at.start;
  emit_download_progress(app, progress);
}

void emit_copy_progress(const CloneContext& context, const CloneFile& file, const CopyPosition& at,
                        std::uint64_t bytes) {
  emit_pass_progress(context.app, file.relative_path, at, bytes, file.size);
}

OwnPartFile::~OwnPartFile() {
  if (owned_) static_cast<void>(platform::remove_file(path_));
}

CloneCopier::CloneCopier(const CloneContext& context) : context_(context), pipeline_(std::make_unique<HashPipeline>()) {
  buffers_[0] = std::make_unique<char[]>(kCloneCopyBytes);
  buffers_[1] = std::make_unique<char[]>(kCloneCopyBytes);
}

CloneCopier::~CloneCopier() = default;

Result<CopiedFile> CloneCopier::copy_clone_file(const CloneFile& file, const fs::path& part_path, std::string snapshot,
                                                const CopyPosition& at) {
  auto source = platform::ReadFile::open_without_following(file.source_path);
  if (!source) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(source.error()));
  }
  // The name must still stand for the very file that was listed: a link or another file put in
  // its place since then is never read.
  auto identity = source->identity();
  if (!identity) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(identity.error()));
  }
  if (*identity != file.identity) return source_changed(file);

  auto part = platform::OutputFile::create_new(part_path);
  if (!part) {
    return fail("Could not create the clone file " + path_text(file.target_path) + ": " +
                platform::file_error_text(part.error()));
  }
  CopiedFile copied{&file, at, std::move(snapshot), std::move(*part), OwnPartFile(part_path), {}, 0};
  // However the copy ends, the hasher is done with the buffers and the part file before they are
  // reused or closed.
  struct Idle {
    HashPipeline& pipeline;
    ~Idle() { static_cast<void>(pipeline.wait_idle()); }
  } idle{*pipeline_};

  std::uint64_t& bytes = copied.bytes;
  auto last_emit = context_.app.now();
  emit_copy_progress(context_, file, at, 0);
  // The system copies between the two files itself where it can; otherwise the bytes pass
  // through the buffers.
  bool system_copy = true;
  int current = 0;
  for (;;) {
    if (context_.flag.is_set()) return cancelled_failure();
    std::size_t got = 0;
    if (system_copy) {
      auto copied_now = copied.part.copy_from(*source, kCloneCopyBytes);
      if (!copied_now && platform::copy_unsupported(copied_now.error())) {
        system_copy = false;
        continue;
      }
      if (!copied_now) {
        return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(copied_now.error()));
      }
      if (*copied_now == 0) break;
      got = *copied_now;
      pipeline_->submit_read_back(stream_, copied.part, bytes, got);
    } else {
      char* buffer = buffers_[current].get();
      auto read = source->read(buffer, kCloneCopyBytes);
      if (!read) return fail("Could not read " + path_text(file.source_path) + ": " + os_error_text(read.error()));
      if (*read == 0) break;
      got = *read;
      pipeline_->submit(stream_, buffer, got);
      if (auto written = copied.part.write_all(std::string_view(buffer, got)); !written) {
        return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(written.error()));
      }
      current ^= 1;
    }
    copied.part.start_writeback(bytes, got);
    bytes += got;
    const auto now = context_.app.now();
    if (now - last_emit >= kCloneByteProgressInterval) {
      emit_copy_progress(context_, file, at, bytes);
      last_emit = now;
    }
  }
  if (auto hashed = pipeline_->wait_idle(); !hashed) {
    return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(hashed.error()));
  }
  copied.digest = stream_.finish_hex();
  emit_copy_progress(context_, file, at, bytes);
  if (context_.flag.is_set()) return cancelled_failure();
  return copied;
}

Result<CopiedFile> CloneCopier::copy(const CloneFile& file, const CopyPosition& at) {
  if (auto ok = ensure_not_cancelled(context_.flag); !ok) return fail(ok.error());
  if (auto safe = check_destination_path(context_.destination, file.target_path); !safe) return fail(safe.error());
  const fs::path parent = file.target_path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("Could not create the clone folder " + path_text(parent) + ": " + os_error_text(ec));
  const fs::path part_path = clone_part_path(file.target_path);
  if (auto safe = check_destination_path(context_.destination, part_path); !safe) return fail(safe.error());
  auto snapshot = read_source_modified(file.source_path);
  if (!snapshot) return fail(snapshot.error());
  return copy_clone_file(file, part_path, std::move(*snapshot), at);
}

Result<std::string> CloneCopier::rehash(const CloneFile& file, const CopyPosition& at, std::uint64_t existing_size,
                                        SteadyClock::time_point& last_emit) {
  if (context_.flag.is_set()) return cancelled_failure();
  auto target = platform::ReadFile::open(file.target_path);
  if (!target) {
    return fail("Could not verify " + path_text(file.target_path) + ": " + os_error_text(target.error()));
  }
  char* buffer = buffers_[0].get();
  std::uint64_t hashed = 0;
  for (;;) {
    if (context_.flag.is_set()) return cancelled_failure();
    auto got = target->read(buffer, kCloneRehashBytes);
    if (!got) return fail("Could not verify " + path_text(file.target_path) + ": " + os_error_text(got.error()));
    if (*got == 0) break;
    stream_.update(buffer, *got);
    hashed += *got;
    const auto now = context_.app.now();
    if (now - last_emit >= kCloneByteProgressInterval) {
      emit_pass_progress(context_.app, file.relative_path, at, hashed, existing_size);
      last_emit = now;
    }
  }
  return stream_.finish_hex();
}

}  // namespace velmoran
