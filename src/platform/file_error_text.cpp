#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace velmoran::platform {

std::string file_error_text(int error_number) {
  if (error_number == kWriteZero) return "failed to write whole buffer";
  return os_error_text(error_number);
}

}  // namespace velmoran::platform
