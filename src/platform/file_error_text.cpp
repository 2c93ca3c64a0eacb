/*
 * Turns error numbers into message text: the negative ones defined in files.hpp get fixed wording
 * here, the rest go to os_error_text.
 */
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace velmoran::platform {

std::string file_error_text(int error_number) {
  if (error_number == kWriteZero) return "failed to write whole buffer";
  if (error_number == kFolderMoved) {
    return "its folder or one above it was moved or replaced while the launcher was using it; leave the game "
           "folder's folders where they are and try again";
  }
  if (error_number == kTwoStepsNeeded) return "this drive can move the file only in two steps";
  return os_error_text(error_number);
}

std::string whole_file_error_text(int error_number, std::uint64_t max_bytes) {
  // max_bytes matters only for the too-large error; any other number is worded without it.
  if (error_number != file_too_large_error()) return file_error_text(error_number);
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // MiB is used only when the division leaves no remainder, so the bound is never rounded: 3145728
  // gives "3 MiB", 1500 gives "1500 bytes".
  const std::string bound = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                  : std::to_string(max_bytes) + " bytes";
  return "the file is larger than " + bound + ", more than a file of its kind holds";
}

}  // namespace velmoran::platform
