/*
 * Syncs the kept files in one call while their handles are still open, and only then closes them.
 */
#include "platform/files.hpp"

namespace velmoran::platform {

std::expected<void, int> FlushGroup::flush() {
  std::vector<const OutputFile*> files;
  files.reserve(kept_.size());
  for (const OutputFile& file : kept_) files.push_back(&file);
  auto result = sync_files(files);
  for (OutputFile& file : kept_) {
    // A failed close does not stop the loop; the first error stays in result.
    if (auto closed = file.close(); !closed && result) result = closed;
  }
  kept_.clear();
  taken_ = 0;
  return result;
}

}  // namespace velmoran::platform
