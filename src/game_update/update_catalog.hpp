#pragma once
// installed-update-catalog-v1.json: for every game folder the launcher brought up to date, the
// hosted update it installed there and the download records of that update's files. One file
// in the data folder serves every game folder; entries are keyed by the folder key.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity_log.hpp"
#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/expected_files.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kUpdateCatalogFileName = "installed-update-catalog-v1.json";
inline constexpr std::uint8_t kUpdateCatalogFormat = 1;
// The largest catalog read: each game folder's entry names its few update files.
inline constexpr std::uint64_t kUpdateCatalogReadLimit = std::uint64_t{64} << 20;
inline constexpr std::string_view kInconsistentUpdateRecord =
    "The installed game update record is missing or inconsistent. Run Quick Repair to verify the installed "
    "Velmoran files before checking for updates again.";

// The download records of the service's own files among the expected files (stock client files
// are never part of an update), in expected-file order.
std::vector<FileToDownload> update_file_records(const std::vector<ExpectedFile>& expected);

// A catalog of format 1 followed by nothing but white space; none for anything else.
std::optional<UpdateCatalog> parse_update_catalog(std::string_view bytes);
// None when the file does not exist; an unusable file is the inconsistent-record message.
Result<std::optional<UpdateCatalog>> load_update_catalog(const std::filesystem::path& catalog_path);
// The folder's entry (null when none). Entries under other spellings of the same folder must
// agree, and the entry must have a version and distinct safe paths.
Result<const InstalledUpdate*> find_installed_update(const UpdateCatalog& catalog,
                                                     const std::filesystem::path& game_folder);
// The folder's entry with each recorded path as find_installed_update checked it, parallel to
// its files.
struct RecordedUpdate {
  InstalledUpdate entry;
  std::vector<HostedPath> paths;
};
// find_installed_update's checks and refusals; none when the folder has no entry.
Result<std::optional<RecordedUpdate>> find_recorded_update(const UpdateCatalog& catalog,
                                                           const std::filesystem::path& game_folder);
// The recorded version of the folder; none when there is no file or no entry for it.
Result<std::optional<std::string>> read_installed_update(const std::filesystem::path& catalog_path,
                                                         const std::filesystem::path& game_folder);
// Removes every entry whose key normalises to `folder_key`.
void remove_folder_entries(std::map<std::string, InstalledUpdate>& installations, std::string_view folder_key);

// Replaces the folder's entry with {version, the update files of the list for the locale}
// under the process-wide receipts lock. A file whose content cannot be taken (damaged, of
// another format, or far larger than a catalog grows) is replaced by a catalog holding only this
// entry, and `note` gets the line that says so; on any failure the file is as it was.
Status write_receipts(const std::filesystem::path& catalog_path, const std::filesystem::path& game_folder,
                      const std::string& version, const ListDistributionResult& list, std::string_view locale,
                      const ActivityNote& note = {});
// The same for the expected files of a list already made.
Status write_receipts(const std::filesystem::path& catalog_path, const std::filesystem::path& game_folder,
                      const std::string& version, const std::vector<ExpectedFile>& expected,
                      const ActivityNote& note = {});
// write_receipts on the catalog in the data folder, telling the activity log.
Status record_installed_update(App& app, const std::filesystem::path& game_folder, const std::string& version,
                               const ListDistributionResult& list, std::string_view locale);
Status record_installed_update(App& app, const std::filesystem::path& game_folder, const std::string& version,
                               const std::vector<ExpectedFile>& expected);

}  // namespace velmoran
