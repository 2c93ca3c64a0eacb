/*
 * Tells how many bytes an unprivileged process can still use on the file system holding a folder,
 * or the errno of the query.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace velmoran::platform {

std::expected<std::uint64_t, int> available_bytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected(errno);
  const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
  const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
  // Dividing first keeps the product from wrapping; a larger one is reported as the maximum.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace velmoran::platform
