#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace velmoran::platform {

std::string file_error_text(int error_number) {
  if (error_number == kWriteZero) return "failed to write whole buffer";
  if (error_number == kFolderMoved) {
    return "its folder or one above it was moved or replaced while the launcher was using it; leave the game "
           "folder's folders where they are and try again";
  }
  return os_error_text(error_number);
}

}  // namespace velmoran::platform
