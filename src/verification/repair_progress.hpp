#pragma once
// repair-progress-v1.json: which repair is under way (game folder, mode, hosted version) and the
// generation of its verification scope, so that the next check of the same repair resumes
// instead of hashing everything again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity_log.hpp"
#include "game_folder/expected_files.hpp"
#include "base/result.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

inline constexpr std::string_view kRepairProgressFileName = "repair-progress-v1.json";
// The largest record read: one folder path, a mode, a version and a generation.
inline constexpr std::uint64_t kRepairProgressReadLimit = std::uint64_t{1} << 20;
inline constexpr std::string_view kRepairModeQuick = "quick";
inline constexpr std::string_view kRepairModeFull = "full";

// None when the file is missing, unreadable or not exactly one record.
std::optional<RepairScope> read_repair_progress(const std::filesystem::path& path);

// The record a repair would write, with an empty generation.
RepairScope new_repair_scope(const std::filesystem::path& game_folder, std::string_view mode,
                             std::string_view version);

// Full repair (stock selection): the repairable stock files; quick repair: every listed file
// that is not a stock file. Order kept.
std::vector<ExpectedFile> select_repair_files(const std::vector<ExpectedFile>& expected_files, bool stock_selection,
                                              std::string_view locale);

// Opens or resumes the repair's verification scope in the run's cache and writes the record;
// answers whether the verification that follows must hash every selected file. `expected` holds
// the hosted list's expected files for the locale. A scope that cannot be saved is told by the
// cache and the repair goes on without the means to resume it. A record found that cannot be
// taken is replaced, and `note` gets the line that says so.
Result<bool> prepare_repair_progress(const std::filesystem::path& progress_path, RunVerificationCache& cache,
                                     const std::filesystem::path& game_folder, std::string_view mode,
                                     std::string_view version, const std::vector<ExpectedFile>& expected,
                                     std::string_view locale, bool invalidate, const ActivityNote& note = {});

// Deletes the record when it still names this folder, mode and version.
Status clear_repair_progress(const std::filesystem::path& progress_path, const std::filesystem::path& game_folder,
                             std::string_view mode, std::string_view version);

}  // namespace velmoran
