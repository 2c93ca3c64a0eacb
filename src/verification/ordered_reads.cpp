#include "verification/ordered_reads.hpp"

#include <deque>
#include <utility>

#include "app/operation_registry.hpp"
#include "base/unicode_text.hpp"
#include "file_sink/sha256.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace velmoran {

namespace fs = std::filesystem;

struct OrderedReads::File {
  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  platform::ReadFile reader;
  std::deque<Piece> waiting;
  bool ended = false;
  int error = 0;
  bool wants_more() const { return !ended && error == 0 && waiting.size() < kPiecesAhead; }
};

Result<std::string> OrderedReads::hash_file(std::size_t order, const fs::path& path, VerificationProgressState& state) {
  if (flag_.is_set()) return cancelled_failure();
  auto opened = platform::ReadFile::open(path);
  if (!opened) return fail("Could not verify " + path_text(path) + ": " + os_error_text(opened.error()));
  File file{std::move(*opened), {}, false, 0};
  Sha256Stream digest;
  std::uint64_t total = 0;
  Result<std::string> result;

  Lock held(mutex_);
  files_.emplace(order, &file);
  for (;;) {
    if (flag_.is_set()) {
      result = cancelled_failure();
      break;
    }
    // The disk is the one thing the threads share, so it is kept busy first; but a thread whose
    // own file has all the pieces it may hold hashes them, or that file would wait for good
    // while its thread reads for the others.
    if (reading_ == nullptr && file.waiting.size() < kPiecesAhead) {
      if (File* next = due()) {
        read_for(held, *next);
        continue;
      }
    }
    if (!file.waiting.empty()) {
      File::Piece piece = std::move(file.waiting.front());
      file.waiting.pop_front();
      held.unlock();
      digest.update(piece.bytes.get(), piece.size);
      total += piece.size;
      state.current_file_bytes = total;
      if (state.clock() - state.last_report >= state.report_interval) report_verification_progress(state);
      held.lock();
      spare_.push_back(std::move(piece.bytes));
      continue;
    }
    if (file.error != 0) {
      result = fail("Could not verify " + path_text(path) + ": " + os_error_text(file.error));
      break;
    }
    if (file.ended) {
      result = digest.finish_hex();
      break;
    }
    // Only while another thread reads: this file wants a piece, so with no one reading it is due.
    changed_.wait(held);
  }
  // The file leaves once no read into it is running.
  changed_.wait(held, [&] { return reading_ != &file; });
  files_.erase(order);
  for (auto& piece : file.waiting) spare_.push_back(std::move(piece.bytes));
  return result;
}

OrderedReads::File* OrderedReads::due() const {
  for (const auto& [order, file] : files_) {
    if (file->wants_more()) return file;
  }
  return nullptr;
}

void OrderedReads::read_for(Lock& held, File& file) {
  reading_ = &file;
  std::unique_ptr<char[]> buffer = take_buffer();
  held.unlock();
  auto got = file.reader.read(buffer.get(), kHashPieceBytes);
  held.lock();
  if (!got) {
    file.error = got.error();
  } else {
    // A piece comes back shorter only at the end of the file.
    if (*got < kHashPieceBytes) file.ended = true;
    if (*got > 0) {
      file.waiting.push_back(File::Piece{std::move(buffer), *got});
    } else {
      spare_.push_back(std::move(buffer));
    }
  }
  reading_ = nullptr;
  changed_.notify_all();
}

std::unique_ptr<char[]> OrderedReads::take_buffer() {
  if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(kHashPieceBytes);
  std::unique_ptr<char[]> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

}  // namespace velmoran
