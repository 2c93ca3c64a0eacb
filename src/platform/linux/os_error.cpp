#include "platform/os_error.hpp"

#include <string.h>

#include <string>

namespace velmoran {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be the buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

// Both categories of the standard library hold errno values here.
std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace velmoran
