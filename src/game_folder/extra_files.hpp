#pragma once
// Finds the DLL and MPQ files of a client folder that belong neither to a stock 5.4.8 client nor
// to the hosted game update. Reads directory listings only.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "app/progress_reporter.hpp"
#include "records/records.hpp"

namespace velmoran {

// Relative paths with "/", sorted byte-wise. Fails on an unsafe hosted update path or a walk
// error.
Result<std::vector<std::string>> scan_extra_files(const std::filesystem::path& folder,
                                                  const std::vector<FileEntry>& hosted_updates,
                                                  const ProgressReporter* reporter);

}  // namespace velmoran
