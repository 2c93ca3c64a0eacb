#pragma once
// Finds the DLL and MPQ files of a client folder that belong neither to a stock 5.4.8 client nor
// to the hosted game update. Reads directory listings only.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "app/progress_reporter.hpp"
#include "game_folder/hosted_path.hpp"
#include "records/records.hpp"

namespace velmoran {

class PathSpellings;

// Relative paths with "/", sorted byte-wise. Fails on an unsafe hosted update path or a walk
// error. A name that holds "\" (which Linux allows and Windows does not) is one name: it is
// listed as it is and never read as a path into a folder. Where a client file lies under several
// spellings (letter case), only the one locate_listed_path finds for it is the client's; the
// others are extra.
Result<std::vector<std::string>> scan_extra_files(const std::filesystem::path& folder,
                                                  const std::vector<FileEntry>& hosted_updates,
                                                  const ProgressReporter* reporter);

struct ExtraFile {
  // As scan_extra_files lists it.
  std::string listed;
  // The entry the walk found: whatever acts on the file acts on this one, since the listed text
  // cannot always be turned back into the same entry (a replaced invalid character, a "\").
  std::filesystem::path full;
};

// The same scan with each file's own path, in the same order.
Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<FileEntry>& hosted_updates,
                                                       const ProgressReporter* reporter);
// The same scan for hosted update paths parsed before (it cannot fail on a hosted path).
Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<HostedPath>& hosted_updates,
                                                       const ProgressReporter* reporter);
// The same, finding the client's places through the PathSpellings of the pass it is part of.
Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<HostedPath>& hosted_updates,
                                                       const ProgressReporter* reporter, PathSpellings& spellings);

// The files of a scan as scan_extra_files lists them.
std::vector<std::string> listed_extra_files(std::vector<ExtraFile> entries);

}  // namespace velmoran
