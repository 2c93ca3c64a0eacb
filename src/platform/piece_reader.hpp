#pragma once
// Reading a file piece by piece while the caller works on the piece before: the next read runs
// on the system's side, so reading and hashing a large file overlap instead of taking turns.
// Errors are operating-system error numbers.
#include <cstddef>
#include <expected>
#include <memory>

#include "platform/read_file.hpp"

namespace velmoran::platform {

class PieceReader {
 public:
  explicit PieceReader(ReadFile file);
  // Waits for a read that is still running: its buffer must outlive it.
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // Fills `buffer` up to `size` bytes from where the last piece ended, fewer only at the end of
  // the file; 0 at the end.
  std::expected<std::size_t, int> read(char* buffer, std::size_t size);
  // Starts reading the next piece into `buffer` and returns at once; `collect` waits for it and
  // gives what `read` would have given (a piece may come back shorter before the end).
  std::expected<void, int> start(char* buffer, std::size_t size);
  std::expected<std::size_t, int> collect();

 private:
  struct Pending;
  ReadFile file_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace velmoran::platform
