#pragma once
// The long step of a Quick or Full Repair: verifies the files the repair mode covers inside the
// repair's verification scope and sorts the failures into files to repair and, for Full Repair,
// update archives close enough to their listed size to be kept as they are.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "game_folder/expected_files.hpp"
#include "records/records.hpp"
#include "verification/verification_engine.hpp"

namespace velmoran {

struct InstalledFilesCheck {
  std::vector<FileToDownload> files_to_repair;
  std::vector<std::string> retained_mismatches;
  std::uint64_t files_checked = 0;
  std::uint64_t locale_stock_files_checked = 0;
  bool operator==(const InstalledFilesCheck&) const = default;
};

// Runs on the blocking pool. `expected` holds the hosted list's expected files for the locale;
// `cache` is the repair's run cache, in which prepare_repair_progress opened the scope, and
// `full` its answer.
Result<InstalledFilesCheck> check_installed_files(const std::filesystem::path& game_folder,
                                                  const std::vector<ExpectedFile>& expected, std::string_view locale,
                                                  bool stock_selection, const DownloadCancelFlag& flag,
                                                  const std::optional<std::string>& operation_id,
                                                  const VerificationProgressCallback& progress,
                                                  RunVerificationCache& cache, bool full,
                                                  const VerificationHooks& hooks = {});

}  // namespace velmoran
