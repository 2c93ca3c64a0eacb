#pragma once
// The files a game folder must hold according to the hosted file list.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "game_folder/hosted_path.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kGameFilesSource = "game-files";
inline constexpr std::string_view kUpdatesSource = "updates";

struct ExpectedFile {
  // The hosted path, normalised, with its file key.
  HostedPath path;
  // The section the entry comes from: kGameFilesSource or kUpdatesSource.
  std::string_view source;
  // The hosted entry, copied whole (its size and hash as hosted).
  FileEntry entry;
  // The download record of the file: normalised path, section, size and hash as hosted.
  FileToDownload download() const { return {path.relative(), std::string(source), entry.size, entry.hash}; }
  bool operator==(const ExpectedFile&) const = default;
};

// The paths of a hosted list, each parsed once, parallel to the entries of its sections.
struct HostedListPaths {
  std::vector<HostedPath> game_files;
  std::vector<HostedPath> updates;
};

// Fails on the first hosted path that is not safe, whatever its locale (game files first).
Result<HostedListPaths> parse_hosted_paths(const ListDistributionResult& list);
// The same for one section, in its order.
Result<std::vector<HostedPath>> parse_hosted_paths(const std::vector<FileEntry>& entries);

// One record per file key (normalised path, ASCII case folded), in the order of first
// occurrence; a later entry with the same key (an update over a game file) replaces the earlier
// one in its place. Fails on the first hosted path that is not safe, whatever its locale, and on
// a kept path that is one of the launcher's working names (check_no_working_names).
Result<std::vector<ExpectedFile>> expected_client_files(const ListDistributionResult& list, std::string_view locale);
// The same for a list whose paths were parsed before (parse_hosted_paths of `list`).
Result<std::vector<ExpectedFile>> expected_client_files(const ListDistributionResult& list,
                                                        const HostedListPaths& paths, std::string_view locale);

}  // namespace velmoran
