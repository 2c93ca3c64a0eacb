#include "platform/os_error.hpp"
#include "platform/files.hpp"

#include <string.h>

#include <string>

namespace velmoran {

std::string os_error_text(int error_number) {
  // A held folder's own refusal is no system error: its words are the launcher's.
  if (error_number == platform::kFolderMoved) return platform::file_error_text(error_number);
  char buffer[256];
  // The GNU form returns the text, which may or may not be the buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

// Both categories of the standard library hold errno values here.
std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace velmoran
