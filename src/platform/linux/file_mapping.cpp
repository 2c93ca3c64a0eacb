/*
 * Maps a whole regular file read-only and hands its content out as a string_view. The object owns
 * both descriptor and mapping; moving transfers them, and destruction unmaps. Views from bytes()
 * must not outlive the mapping.
 */
#include "platform/file_mapping.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

std::expected<ReadOnlyMapping, int> ReadOnlyMapping::open(const std::filesystem::path& path) {
  UniqueHandle file;
  do {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!file && errno == EINTR);
  if (!file) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // Where size_t has 32 bits, the casts below would cut a 5 GiB length to 1 GiB.
  if (length > std::numeric_limits<std::size_t>::max()) return std::unexpected(EFBIG);
  // mmap rejects a zero length, so an empty file succeeds with a null address instead.
  if (length == 0) return ReadOnlyMapping(std::move(file), nullptr, 0);
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (address == MAP_FAILED) return std::unexpected(errno);
  ::madvise(address, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
  return ReadOnlyMapping(std::move(file), address, static_cast<std::size_t>(length));
}

// The source keeps a null address, so its destructor does not unmap what moved here.
ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : file_(std::move(other.file_)),
      address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its address is overwritten; the self-check keeps a self-move
    // from unmapping its own bytes.
    if (address_ != nullptr) ::munmap(address_, size_);
    file_ = std::move(other.file_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

std::string_view ReadOnlyMapping::bytes() const {
  // Covers an empty file and a moved-from object alike.
  if (address_ == nullptr) return {};
  return std::string_view(static_cast<const char*>(address_), size_);
}

}  // namespace velmoran::platform
