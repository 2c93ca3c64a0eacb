#pragma once
// Inspections of a client folder that change nothing on disk: whether a chosen folder can serve
// as the game client and what it would take (setup), and what a repair must know beyond the
// expected files (extra files, missing update patches).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "app/progress_reporter.hpp"
#include "game_folder/hosted_path.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kCloneFolderName = "English Client - MoP 5.4.8 (18414)";

// `new_client_folder`: the folder is to receive a new client and need not be one yet. Without a
// reporter there are no progress reports and no cancellation checks.
Result<SetupInspection> inspect_client_folder(const std::filesystem::path& folder, const ListDistributionResult& list,
                                              bool new_client_folder, const ProgressReporter* reporter);

struct RepairFolderFindings {
  // moved (always empty), not moved extra files, missing restorable and unrestorable patches.
  ExtraAndStockFiles files;
  // "extra patch file requires cleanup: {}" per extra file, for the saved-data log.
  std::vector<std::string> log_lines;
  bool operator==(const RepairFolderFindings&) const = default;
};

// Fails on an unsafe update path; an unsafe game file is simply not hosted.
Result<RepairFolderFindings> inspect_folder_for_repair(const std::filesystem::path& folder,
                                                       const ListDistributionResult& list, std::string_view locale,
                                                       const ProgressReporter* reporter);
// The same for paths parsed before: the update section's and the game files that count as hosted.
Result<RepairFolderFindings> inspect_folder_for_repair(const std::filesystem::path& folder,
                                                       const std::vector<HostedPath>& updates,
                                                       const std::vector<HostedPath>& game_files,
                                                       std::string_view locale, const ProgressReporter* reporter);

}  // namespace velmoran
