#pragma once
// The update recorded for a game folder against the hosted version and file list: which update
// files to fetch, which recorded files the hosted list no longer carries (to be moved aside),
// adopting a version the version cache remembers, and rebuilding the record after a repair.
// Stock client files are never planned or retired here; the repair check looks after them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity_log.hpp"
#include "base/result.hpp"
#include "game_folder/expected_files.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kRestoreNeededNotice =
    "The installed update record needs to be recovered. Run Quick Repair to identify only the Velmoran files "
    "that need restoring.";

// The hosted update files whose recorded size or hash (either letter case) differs or that the
// record lacks, in hosted order; `expected` holds the list's expected files for the locale. The
// record must still name `installed_version`.
Result<std::vector<FileToDownload>> plan_game_update(const std::vector<ExpectedFile>& expected,
                                                     const std::optional<std::string>& installed_version,
                                                     const std::string& hosted_version,
                                                     const std::filesystem::path& catalog_path,
                                                     const std::filesystem::path& game_folder);

// Recorded update files that neither section of the hosted list carries any more, normalised,
// in record order. A recorded path in a place the launcher must never move a file from is not
// listed: it stays where it is, and its refusal goes to the activity log instead of failing
// every later check of the folder. `hosted` holds the paths of the hosted list, parsed.
struct RetiredUpdateFiles {
  std::vector<std::string> paths;
  std::vector<std::string> refusals;
  bool operator==(const RetiredUpdateFiles&) const = default;
};
Result<RetiredUpdateFiles> list_retired_update_files(const std::filesystem::path& catalog_path,
                                                     const std::filesystem::path& game_folder,
                                                     const HostedListPaths& hosted);

// The path normalised (case kept), or the refusal for a location a retirement must not touch:
// the player's own folders, stock client files, realm lists and locale documentation.
Result<std::string> check_retired_path(std::string_view relative_path);

// Records the hosted version for a folder without a record when the cached version names it
// exactly; whether the record was written.
Result<bool> adopt_cached_update_version(const std::filesystem::path& catalog_path,
                                         const std::filesystem::path& game_folder,
                                         const std::optional<std::string>& cached_version,
                                         const std::string& hosted_version, const ListDistributionResult& list);

// The answer of a check whose record must be rebuilt by a Quick Repair.
UpdateCheckResult restore_needed_result();

// After a repair found nothing to fix: rewrites the folder's record at the hosted version
// unless it still lists superseded files, which are returned instead (the record is then kept).
// `hosted` and `expected` are the hosted list's paths and its expected files for the locale.
// A record that cannot be taken is replaced, and `note` gets the line that says so.
Result<RetiredUpdateFiles> reconcile_installed_update(const std::filesystem::path& catalog_path,
                                                      const std::filesystem::path& game_folder,
                                                      const std::string& hosted_version,
                                                      const HostedListPaths& hosted,
                                                      const std::vector<ExpectedFile>& expected,
                                                      const ActivityNote& note = {});

}  // namespace velmoran
