#include "platform/windows/open_file.hpp"

namespace velmoran::platform {
namespace {

// FileDispositionInfoEx of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1709 and later), which the
// compiler's headers offer only for a later target version than ours.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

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

std::expected<void, int> delete_open_file(HANDLE file) {
  // The name goes at once (even while another program holds the file open), read-only or not.
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                      FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition, sizeof disposition)) return {};
  // File systems without the extended form: clear the read-only mark, then delete on close.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO plain{};
  plain.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &plain, sizeof plain)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  return {};
}

}  // namespace velmoran::platform
