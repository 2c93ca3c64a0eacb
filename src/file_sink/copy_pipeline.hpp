#pragma once
// What copying many files into part files shares: the buffers for a copy the system cannot make
// itself, and a thread that shows each copied piece to the part file's validators while the next
// piece is copied, so a copy runs at the speed of the disk or of the validators, whichever is
// slower, rather than of both added. One serves any number of part files, one after another.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace velmoran {

class PartValidator;

// The largest piece one copy step moves.
inline constexpr std::size_t kCopyPieceBytes = 8'388'608;

class CopyPipeline {
 public:
  // A piece to show: `size` bytes either in memory at `bytes`, or in `file` from `offset` (read
  // back here, so what the validators see is what the part file holds).
  struct Piece {
    std::span<PartValidator* const> validators;
    const char* bytes = nullptr;
    const platform::OutputFile* file = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };
  // How the pieces since the last wait went: an error number of reading one back, or the first
  // refusal of a validator.
  struct Outcome {
    int error = 0;
    std::optional<Failure> refusal;
  };

  CopyPipeline();
  ~CopyPipeline();
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // Waits for the piece handed over before, then hands over this one. Its bytes, file and
  // validators must stay as they are until the next hand_over or wait_idle has returned.
  void hand_over(const Piece& piece);
  // Waits for the last piece. After a failure the pieces still handed over are not shown.
  Outcome wait_idle();
  // Waits for the piece handed over before, then shows this one on the calling thread: for the
  // last piece of a file, which the caller waits for anyway, the hand-over would only add the
  // two thread switches.
  Outcome show_here(const Piece& piece);

  // The two copy buffers of kCopyPieceBytes each: one is shown while the other is filled.
  char* buffer(int which) { return buffers_[which].get(); }

 private:
  // Read back in slices that stay in the processor's cache between the read and the validators.
  static constexpr std::size_t kSliceBytes = 1 << 20;

  Outcome show(const Piece& piece);
  void run();

  std::unique_ptr<char[]> buffers_[2];
  std::unique_ptr<char[]> slice_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Piece piece_;
  Outcome outcome_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmoran
