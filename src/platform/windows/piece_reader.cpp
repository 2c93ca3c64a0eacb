#include "platform/piece_reader.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace velmoran::platform {
namespace {

// Fills `buffer` from `offset` on: fewer bytes only at the end of the file.
std::expected<std::size_t, int> read_at(HANDLE file, std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + filled;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, buffer + filled, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      // A read at an offset past the end says so as an error.
      if (error == ERROR_HANDLE_EOF) break;
      return std::unexpected(static_cast<int>(error));
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

// The next piece is read by the system's thread pool, whose threads are kept between requests,
// so starting a piece costs a hand-over rather than a new thread. The file was opened for plain
// reads; each read names its offset.
struct PieceReader::Pending {
  std::uint64_t offset = 0;
  bool running = false;
  HANDLE file = nullptr;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::expected<std::size_t, int> result = 0;
  // Set by the pool's thread once `result` holds the running read's answer. Made by the first
  // read ahead: a file of one piece needs none, and each event is a request to the system (under
  // wine a round trip to its server) for every small file hashed.
  UniqueHandle done;

  static void CALLBACK run(PTP_CALLBACK_INSTANCE, void* context) {
    auto* pending = static_cast<Pending*>(context);
    pending->result = read_at(pending->file, pending->offset, pending->buffer, pending->size);
    ::SetEvent(pending->done.get());
  }
};

PieceReader::PieceReader(ReadFile file) : file_(std::move(file)), pending_(std::make_unique<Pending>()) {}

PieceReader::~PieceReader() { (void)collect(); }

std::expected<std::size_t, int> PieceReader::read(char* buffer, std::size_t size) {
  auto got = read_at(file_.file_.get(), pending_->offset, buffer, size);
  if (got) pending_->offset += *got;
  return got;
}

std::expected<void, int> PieceReader::start(char* buffer, std::size_t size) {
  Pending& p = *pending_;
  if (!p.done) p.done = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!p.done) return std::unexpected(static_cast<int>(::GetLastError()));
  p.file = file_.file_.get();
  p.buffer = buffer;
  p.size = size;
  ::ResetEvent(p.done.get());
  if (!::TrySubmitThreadpoolCallback(&Pending::run, &p, nullptr)) return std::unexpected(static_cast<int>(::GetLastError()));
  p.running = true;
  return {};
}

std::expected<std::size_t, int> PieceReader::collect() {
  Pending& p = *pending_;
  if (!p.running) return 0;
  ::WaitForSingleObject(p.done.get(), INFINITE);
  p.running = false;
  if (p.result) p.offset += *p.result;
  return p.result;
}

}  // namespace velmoran::platform
