#pragma once
// Every record that crosses the page boundary, that the launcher stores between runs, or that it
// receives from the service. Members follow the JSON keys one to one and in the same order.
// The JSON forms (writing and decoding) are declared in records/records_json.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/uint128.hpp"

namespace velmoran {

// ---- launcher settings -------------------------------------------------------------------

struct LauncherSettings {
  std::optional<std::string> game_directory{};
  bool clear_cache_on_launch = false;
  double download_speed_limit_mbps = 0.0;
  bool operator==(const LauncherSettings&) const = default;
};

struct LauncherSettingsPatch {
  // Outer empty: keep; inner empty: clear; text: set (after normalisation).
  std::optional<std::optional<std::string>> game_directory{};
  std::optional<bool> clear_cache_on_launch{};
  std::optional<double> download_speed_limit_mbps{};
  bool operator==(const LauncherSettingsPatch&) const = default;
};

// ---- command arguments ---------------------------------------------------------------------

struct FileToDownload {
  std::string path{};
  std::string source{};
  std::uint64_t size = 0;
  std::string hash{};
  bool operator==(const FileToDownload&) const = default;
};

struct DownloadUpdatesArgs {
  std::vector<FileToDownload> files_to_download{};
  std::optional<double> speed_limit_mbps{};
  std::optional<std::string> update_version{};
  bool operator==(const DownloadUpdatesArgs&) const = default;
};

struct GameLaunchAccount {
  std::string username{};
  std::string password{};
  bool save_password = false;
  bool operator==(const GameLaunchAccount&) const = default;
};

// ---- command results -------------------------------------------------------------------------

// Written merged into UpdateCheckResult, after retainedMismatches.
struct ExtraAndStockFiles {
  std::vector<std::string> moved_extra_files{};
  std::vector<std::string> not_moved_extra_files{};
  std::vector<std::string> missing_stock_files{};
  std::vector<std::string> unrestorable_stock_files{};
  bool operator==(const ExtraAndStockFiles&) const = default;
};

struct UpdateCheckResult {
  bool up_to_date = false;
  std::uint64_t files_checked = 0;
  std::uint64_t files_needing_update = 0;
  std::vector<FileToDownload> files_to_download{};
  bool restore_needed = false;
  bool update_available = false;
  std::optional<std::string> update_version{};
  std::vector<std::string> retired_files{};
  std::optional<std::string> repair_notice{};
  std::vector<std::string> retained_mismatches{};
  ExtraAndStockFiles extra_and_stock{};
  bool operator==(const UpdateCheckResult&) const = default;
};

struct GameDirectoryStatus {
  bool configured = false;
  bool exists = false;
  bool has_client_structure = false;
  bool has_game_executable = false;
  bool game_client_running = false;
  bool has_mop_data = false;
  std::optional<std::string> executable_name{};
  std::string required_executable_name{};
  std::optional<std::string> path{};
  std::string message{};
  bool operator==(const GameDirectoryStatus&) const = default;
};

struct SetupInspection {
  std::string locale{};
  std::string clone_destination{};
  std::vector<std::string> installed_locales{};
  std::vector<std::string> extra_files{};
  std::vector<FileToDownload> repair_files{};
  std::vector<std::string> unavailable_files{};
  std::vector<std::string> warnings{};
  bool operator==(const SetupInspection&) const = default;
};

struct FailedFile {
  std::string path{};
  std::string error{};
  bool operator==(const FailedFile&) const = default;
};

struct ExtrasResolution {
  std::optional<SetupInspection> inspection{};
  std::optional<std::string> inspection_error{};
  std::string action{};
  std::vector<std::string> completed_files{};
  std::vector<FailedFile> failed_files{};
  std::vector<std::string> remaining_files{};
  std::optional<std::string> destination{};
  bool cancelled = false;
  bool operator==(const ExtrasResolution&) const = default;
};

struct DownloadUpdatesResult {
  std::optional<std::string> saved_files_location{};
  bool operator==(const DownloadUpdatesResult&) const = default;
};

struct LauncherUpdateInfo {
  bool available = false;
  std::string current_version{};
  std::optional<std::string> version{};
  std::optional<std::string> notes{};
  std::optional<std::string> pub_date{};
  bool operator==(const LauncherUpdateInfo&) const = default;
};

struct RealmStatusSummary {
  bool online = false;
  std::optional<std::uint64_t> online_players{};
  std::optional<std::uint64_t> total_accounts{};
  std::optional<std::uint64_t> total_characters{};
  std::optional<std::uint64_t> total_website_accounts{};
  std::optional<std::uint64_t> alliance_characters{};
  std::optional<std::uint64_t> horde_characters{};
  bool operator==(const RealmStatusSummary&) const = default;
};

struct LogoutResult {
  std::vector<std::string> warnings{};
  bool operator==(const LogoutResult&) const = default;
};

// Received from the website (where gameAccountId may be a number) and written to the page
// (always as text).
struct GameAccountSummary {
  std::string game_account_id{};
  std::string username{};
  std::string online_status{};
  bool banned = false;
  std::optional<std::string> saved_password{};
  bool operator==(const GameAccountSummary&) const = default;
};

struct WebsiteAccountSummary {
  std::string email{};
  std::string display_name{};
  std::uint64_t silver = 0;
  std::uint64_t gold = 0;
  std::vector<GameAccountSummary> game_accounts{};
  std::vector<std::string> warnings{};
  bool operator==(const WebsiteAccountSummary&) const = default;
};

// ---- stored state ----------------------------------------------------------------------------

struct FileFingerprint {
  std::uint64_t size = 0;
  u128 modified_nanos = 0;
  std::optional<u128> created_nanos{};
  std::optional<std::string> identity{};
  std::optional<std::string> changed{};
  bool operator==(const FileFingerprint&) const = default;
};

struct CachedVerification {
  std::string expected_hash{};
  std::string actual_hash{};
  FileFingerprint fingerprint{};
  bool operator==(const CachedVerification&) const = default;
};

// Expected digest, then expected size in bytes.
using ExpectedHashAndSize = std::pair<std::string, std::uint64_t>;

struct RepairVerificationScope {
  std::string root{};
  std::string generation{};
  std::map<std::string, ExpectedHashAndSize> expected{};
  std::set<std::string> completed{};
  bool operator==(const RepairVerificationScope&) const = default;
};

struct VerificationCache {
  std::uint32_t version = 0;
  std::map<std::string, CachedVerification> files{};
  std::optional<RepairVerificationScope> repair{};
  bool operator==(const VerificationCache&) const = default;
};

struct RepairScope {
  std::string root{};
  std::string mode{};
  std::string version{};
  std::string generation{};
  bool operator==(const RepairScope&) const = default;
};

struct InstalledUpdate {
  std::string version{};
  std::vector<FileToDownload> files{};
  bool operator==(const InstalledUpdate&) const = default;
};

struct UpdateCatalog {
  std::uint8_t format = 0;
  std::map<std::string, InstalledUpdate> installations{};
  bool operator==(const UpdateCatalog&) const = default;
};

// version-cache.json: game-folder path -> game version text.
using VersionCache = std::map<std::string, std::string>;

struct CompletedCopy {
  std::uint64_t source_size = 0;
  std::string source_modified{};
  std::string target_hash{};
  bool operator==(const CompletedCopy&) const = default;
};

struct SetupJournal {
  std::uint32_t version = 0;
  std::string mode{};
  std::optional<std::string> source{};
  std::map<std::string, CompletedCopy> completed{};
  bool operator==(const SetupJournal&) const = default;
};

// The empty file a move in two steps made under the new name to hold it, as the system told of
// it right after it was made: its modification and creation times (nanoseconds since 1970) and,
// where the file system keeps its files' numbers, its number. An empty file that differs in any
// of them is not that file.
struct MovePlaceholder {
  u128 modified_nanos = 0;
  std::optional<u128> created_nanos{};
  std::optional<std::uint64_t> file_index{};
  bool operator==(const MovePlaceholder&) const = default;
};

// .velmoran-move-in-progress at the top of a game folder: a move there that the file system takes
// in two steps, while it runs. Both paths relative to the game folder, "/"-separated, spelled as
// they lie; the empty file made under `to` once it is made (none before, and in a record of an
// earlier launcher, which did not keep it).
struct InterruptedMove {
  std::string from{};
  std::string to{};
  std::optional<MovePlaceholder> placeholder{};
  bool operator==(const InterruptedMove&) const = default;
};

struct SavedWebsiteCredential {
  std::string token{};
  bool operator==(const SavedWebsiteCredential&) const = default;
};

// ---- hosted and website documents ------------------------------------------------------------

struct VersionFile {
  std::string version{};
  bool operator==(const VersionFile&) const = default;
};

struct SignedManifestEnvelope {
  std::uint8_t format = 0;
  std::string payload{};
  std::string signature{};
  bool operator==(const SignedManifestEnvelope&) const = default;
};

struct FileEntry {
  std::string name{};
  std::string path{};
  std::uint64_t size = 0;
  std::string modified{};
  std::string hash{};
  std::string file_type{};
  bool operator==(const FileEntry&) const = default;
};

struct ListDistributionResult {
  std::vector<FileEntry> game_files{};
  std::vector<FileEntry> updates{};
  bool operator==(const ListDistributionResult&) const = default;
};

// ---- in memory only --------------------------------------------------------------------------

// The plan of the last update check that found an update, for the update download to hold its
// request against. Texts are kept exactly as the check produced them (hashes and paths as
// hosted), since the download compares them byte for byte.
struct PendingUpdate {
  std::string folder_key{};
  std::string version{};
  std::string locale{};
  ListDistributionResult hosted_list{};
  std::vector<FileToDownload> files_to_download{};
  std::vector<std::string> retired_files{};
  bool operator==(const PendingUpdate&) const = default;
};

// The realm-status document (api/launcher/realm-status); each member also accepts its aliases.
struct RealmStatusFile {
  std::optional<bool> online{};
  std::optional<std::string> status{};
  std::optional<std::uint64_t> total_accounts{};
  std::optional<std::uint64_t> total_characters{};
  std::optional<std::uint64_t> total_website_accounts{};
  std::optional<std::uint64_t> alliance_characters{};
  std::optional<std::uint64_t> horde_characters{};
  std::optional<std::uint64_t> online_players{};
  bool operator==(const RealmStatusFile&) const = default;
};

struct PublicRealmStatus {
  std::string status{};
  std::uint64_t online_players = 0;
  bool is_active = false;
  bool operator==(const PublicRealmStatus&) const = default;
};

// The `data` of the public statistics document (api/stats).
struct PublicStatsData {
  std::optional<std::uint64_t> total_users{};
  std::vector<PublicRealmStatus> realm_statuses{};
  bool operator==(const PublicStatsData&) const = default;
};

struct PublicStatsResponse {
  PublicStatsData data{};
  bool operator==(const PublicStatsResponse&) const = default;
};

struct LauncherSessionData {
  WebsiteAccountSummary account{};
  std::optional<std::string> token{};
  bool operator==(const LauncherSessionData&) const = default;
};

struct ApiEnvelope {
  bool success = false;
  std::optional<LauncherSessionData> data{};
  std::optional<std::string> error{};
  bool operator==(const ApiEnvelope&) const = default;
};

}  // namespace velmoran
