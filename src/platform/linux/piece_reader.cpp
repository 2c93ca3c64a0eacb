#include "platform/piece_reader.hpp"

#include <aio.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace velmoran::platform {

// POSIX asynchronous I/O: the C library runs the read on its own helper threads, kept between
// requests, so starting a piece costs a hand-over rather than a new thread.
struct PieceReader::Pending {
  // On the heap: the C library's control block ends in a flexible array, which cannot be a member.
  std::unique_ptr<aiocb> block = std::make_unique<aiocb>();
  bool running = false;
  off_t offset = 0;
};

PieceReader::PieceReader(ReadFile file) : file_(std::move(file)), pending_(std::make_unique<Pending>()) {}

PieceReader::~PieceReader() {
  if (!pending_->running) return;
  ::aio_cancel(file_.file_.get(), pending_->block.get());
  (void)collect();
}

std::expected<std::size_t, int> PieceReader::read(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::pread(file_.file_.get(), buffer + filled, size - filled, pending_->offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    pending_->offset += got;
  }
  return filled;
}

std::expected<void, int> PieceReader::start(char* buffer, std::size_t size) {
  Pending& p = *pending_;
  aiocb& block = *p.block;
  std::memset(&block, 0, sizeof block);
  block.aio_fildes = file_.file_.get();
  block.aio_buf = buffer;
  block.aio_nbytes = size;
  block.aio_offset = p.offset;
  block.aio_sigevent.sigev_notify = SIGEV_NONE;
  if (::aio_read(&block) != 0) return std::unexpected(errno);
  p.running = true;
  return {};
}

std::expected<std::size_t, int> PieceReader::collect() {
  Pending& p = *pending_;
  if (!p.running) return 0;
  int error;
  while ((error = ::aio_error(p.block.get())) == EINPROGRESS) {
    const aiocb* const list[] = {p.block.get()};
    ::aio_suspend(list, 1, nullptr);
  }
  p.running = false;
  const ssize_t got = ::aio_return(p.block.get());
  if (error != 0) return std::unexpected(error);
  if (got < 0) return std::unexpected(EIO);
  p.offset += got;
  return static_cast<std::size_t>(got);
}

}  // namespace velmoran::platform
