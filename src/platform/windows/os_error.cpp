#include "platform/os_error.hpp"
#include "platform/files.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace velmoran {

std::string os_error_text(int error_number) {
  // A held folder's own refusal is no system error: its words are the launcher's.
  if (error_number == platform::kFolderMoved) return platform::file_error_text(error_number);
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string description;
  if (length > 0 && buffer != nullptr) description = platform::from_wide(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end with a line break (and mostly a full stop), which a message goes on after.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == ' ' || description.back() == '.')) {
    description.pop_back();
  }
  if (description.empty()) description = "Unknown error";
  return description + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace velmoran
