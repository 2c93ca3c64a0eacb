/*
 * Reports the bytes the calling user may still write at a folder, which a quota can make fewer
 * than the volume's free bytes.
 */
#include "platform/disk_space.hpp"

#include <windows.h>

namespace velmoran::platform {

std::expected<std::uint64_t, int> available_bytes(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  return available.QuadPart;
}

}  // namespace velmoran::platform
