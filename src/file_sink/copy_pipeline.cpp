/*
 * Runs one worker thread that shows copied pieces to validators, with a single slot for the piece
 * in hand. hand_over fills the slot and sets busy_; run shows the piece without holding the lock,
 * then stores the outcome and clears busy_. The first failure stays in outcome_ until wait_idle
 * takes it. One condition variable serves both directions, hence notify_all.
 */
#include "file_sink/copy_pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "file_sink/part_file.hpp"

namespace velmoran {

// worker_ is the last member, so the mutex, the flags and slice_ exist before the thread starts.
CopyPipeline::CopyPipeline() : slice_(std::make_unique_for_overwrite<char[]>(kSliceBytes)), worker_([this] { run(); }) {
  buffers_[0] = std::make_unique_for_overwrite<char[]>(kCopyPieceBytes);
  buffers_[1] = std::make_unique_for_overwrite<char[]>(kCopyPieceBytes);
}

CopyPipeline::~CopyPipeline() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CopyPipeline::hand_over(const Piece& piece) {
  std::unique_lock<std::mutex> held(mutex_);
  wake_.wait(held, [&] { return !busy_; });
  piece_ = piece;
  busy_ = true;
  wake_.notify_all();
}

CopyPipeline::Outcome CopyPipeline::wait_idle() {
  std::unique_lock<std::mutex> held(mutex_);
  wake_.wait(held, [&] { return !busy_; });
  return std::exchange(outcome_, Outcome{});
}

CopyPipeline::Outcome CopyPipeline::show_here(const Piece& piece) {
  // show uses slice_, which the worker uses too, so it may run on this thread only once the worker
  // is idle.
  Outcome earlier = wait_idle();
  if (earlier.error != 0 || earlier.refusal) return earlier;
  return show(piece);
}

CopyPipeline::Outcome CopyPipeline::show(const Piece& piece) {
  const auto to_validators = [&](std::string_view bytes) -> Outcome {
    for (PartValidator* validator : piece.validators) {
      if (auto seen = validator->see(bytes); !seen) return Outcome{0, seen.error()};
    }
    return {};
  };
  if (piece.file == nullptr) return to_validators(std::string_view(piece.bytes, piece.size));
  for (std::size_t done = 0; done < piece.size;) {
    const std::size_t want = std::min(kSliceBytes, piece.size - done);
    auto got = piece.file->read_back(piece.offset + done, slice_.get(), want);
    if (!got) return Outcome{got.error(), std::nullopt};
    // Our own part file came back shorter than what was copied into it.
    if (*got != want) return Outcome{EIO, std::nullopt};
    if (auto seen = to_validators(std::string_view(slice_.get(), want)); seen.error != 0 || seen.refusal) return seen;
    done += want;
  }
  return {};
}

void CopyPipeline::run() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    wake_.wait(held, [&] { return busy_ || stopping_; });
    // busy_ decides before stopping_ does, so a piece already handed over is still shown before
    // the thread ends.
    if (!busy_) return;
    const Piece piece = piece_;
    // After a failure later pieces are skipped but still clear busy_; otherwise the next hand_over
    // would wait for ever.
    const bool failed = outcome_.error != 0 || outcome_.refusal.has_value();
    held.unlock();
    Outcome outcome = failed ? Outcome{} : show(piece);
    held.lock();
    if (!failed) outcome_ = std::move(outcome);
    busy_ = false;
    wake_.notify_all();
  }
}

}  // namespace velmoran
