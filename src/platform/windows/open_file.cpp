#include "platform/windows/open_file.hpp"

namespace velmoran::platform {
namespace {

std::expected<UniqueHandle, int> open_existing(const std::filesystem::path& path, DWORD access, DWORD flags) {
  HANDLE file = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  return UniqueHandle(file);
}

}  // namespace

std::expected<UniqueHandle, int> open_for_reading(const std::filesystem::path& path, DWORD flags) {
  return open_existing(path, GENERIC_READ, flags);
}

std::expected<UniqueHandle, int> open_for_attributes(const std::filesystem::path& path, DWORD flags) {
  return open_existing(path, FILE_READ_ATTRIBUTES, flags | FILE_FLAG_BACKUP_SEMANTICS);
}

}  // namespace velmoran::platform
