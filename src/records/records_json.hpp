#pragma once
// The JSON forms of the shared records.
//
// Writing: to_json gives the compact form, keys in declaration order, every key written (null for
// an absent value) except an empty `warnings` of WebsiteAccountSummary. Writing never fails.
//
// Decoding documents (text): one strict pass; a refusal is one sentence ending in
// " at line {} column {}". Decoding argument trees (already parsed by the shell): the same rules
// with object keys taken in byte order and no position in the refusal.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

// ---- writing (compact) ----
std::string to_json(const LauncherSettings& record);
std::string to_json(const FileToDownload& record);
std::string to_json(const UpdateCheckResult& record);
std::string to_json(const GameDirectoryStatus& record);
std::string to_json(const SetupInspection& record);
std::string to_json(const FailedFile& record);
std::string to_json(const ExtrasResolution& record);
std::string to_json(const DownloadUpdatesResult& record);
std::string to_json(const LauncherUpdateInfo& record);
std::string to_json(const RealmStatusSummary& record);
std::string to_json(const LogoutResult& record);
std::string to_json(const GameAccountSummary& record);
std::string to_json(const WebsiteAccountSummary& record);
std::string to_json(const VerificationCache& record);
std::string to_json(const RepairScope& record);
std::string to_json(const UpdateCatalog& record);
std::string to_json(const VersionCache& record);
std::string to_json(const SetupJournal& record);
std::string to_json(const InterruptedMove& record);
std::string to_json(const SavedWebsiteCredential& record);
// The service's documents, as the local test service hands them out.
std::string to_json(const VersionFile& record);
std::string to_json(const SignedManifestEnvelope& record);
std::string to_json(const ListDistributionResult& record);
std::string to_json(const RealmStatusFile& record);
std::string to_json(const PublicStatsResponse& record);
std::string to_json(const ApiEnvelope& record);

// launcher-settings.json as written: two-space indented, keys in order, no final line feed.
std::string settings_file_text(const LauncherSettings& settings);

// ---- decoding documents ----
// The settings file as read: defaults for absent keys, extra keys ignored. No normalisation
// and no range check here; the settings reader does those.
Result<LauncherSettings> decode_launcher_settings_file(std::string_view text);
Result<VerificationCache> decode_verification_cache(std::string_view text);
Result<RepairScope> decode_repair_scope(std::string_view text);
Result<UpdateCatalog> decode_update_catalog(std::string_view text);
Result<VersionCache> decode_version_cache(std::string_view text);
Result<SetupJournal> decode_setup_journal(std::string_view text);
Result<InterruptedMove> decode_interrupted_move(std::string_view text);
Result<SavedWebsiteCredential> decode_saved_website_credential(std::string_view text);
Result<VersionFile> decode_version_file(std::string_view text);
Result<SignedManifestEnvelope> decode_signed_manifest_envelope(std::string_view text);
Result<ListDistributionResult> decode_list_distribution_result(std::string_view text);
Result<RealmStatusFile> decode_realm_status_file(std::string_view text);
Result<PublicStatsResponse> decode_public_stats_response(std::string_view text);
Result<ApiEnvelope> decode_api_envelope(std::string_view text);

// ---- decoding command arguments ----
Result<LauncherSettingsPatch> decode_settings_patch(const nlohmann::ordered_json& value);
Result<DownloadUpdatesArgs> decode_download_updates_args(const nlohmann::ordered_json& value);
// A null is refused like any other non-record value.
Result<GameLaunchAccount> decode_game_launch_account(const nlohmann::ordered_json& value);
// The `account` argument: null gives no account.
Result<std::optional<GameLaunchAccount>> decode_optional_game_launch_account(
    const nlohmann::ordered_json& value);

}  // namespace velmoran
