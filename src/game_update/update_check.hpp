#pragma once
// `check_for_updates`: whether the configured game folder holds the hosted game update, decided
// from the installed-update record and the hosted documents alone (no game file is opened).
// An "update available" answer keeps its plan for the update download.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kUpdateCheckLabel = "Game update check";

Result<UpdateCheckResult> check_for_updates(App& app, const std::optional<std::string>& operation_id);

// "2026-01-02 03:04:05 UTC", with ".fff", ".ffffff" or ".fffffffff" before " UTC" when the
// time has a fraction of a second (the shortest of these that is exact).
std::string format_update_check_time(std::chrono::system_clock::time_point time);
// The whole text of update-checked-files.log for one check.
std::string update_check_log_text(std::chrono::system_clock::time_point time, const std::filesystem::path& game_folder,
                                  const std::optional<std::string>& installed_version,
                                  std::string_view hosted_version);

}  // namespace velmoran
