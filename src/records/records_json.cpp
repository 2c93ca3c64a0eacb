/*
 * Turns the launcher's records into JSON and back by means of compile-time tables. Each
 * RecordTraits specialisation pairs key names with member pointers and, where needed, adds an
 * absent-key rule, extra names, or a codec for one field. The functions at the end hand a record
 * to json::encode, a text to json::decode_document, or a parsed tree to json::decode_tree, and
 * these work from the tables, so one edit to a table can change reading and writing together. The
 * tables must stay above those functions, because C++ wants a specialisation declared before the
 * first use that would instantiate it.
 */
#include "records/records_json.hpp"

#include "records/record_codec.hpp"

namespace velmoran::json {

using velmoran::u128;

// A game account identifier arrives as a number or as text and is kept as text.
struct GameAccountIdCodec {
  // Looks at the first character of the coming value to choose a branch without consuming
  // anything. Text is taken exactly as it stands, so "007" keeps its zeros and an empty string is
  // accepted; no check that the text is numeric takes place.
  static void read(Reader& reader, std::string& out) {
    const int c = reader.peek_value();
    if (c == '"') {
      reader.read_string(out);
      return;
    }
    // JSON numbers can begin only with a minus sign or a digit. The minus is let in here so that a
    // negative value is consumed as a number before it is refused below.
    if (c == '-' || (c >= '0' && c <= '9')) {
      const Number number = reader.read_number();
      // Only an unsigned whole number becomes an identifier: 42 gives "42". Any other kind, such
      // as the one for -5, leaves this branch with its value already read and goes on to the
      // refusal.
      if (number.kind == Number::Kind::Unsigned) {
        out = std::to_string(number.unsigned_value);
        return;
      }
    } else {
      // Objects, arrays, true, false and null are consumed whole before the refusal, just as a
      // number of the wrong kind has been.
      reader.skip_value();
    }
    // Reached only when neither accepted form matched; both of those return earlier. Callers may
    // see this wording, so treat it as part of the behaviour.
    reader.fail("data did not match any variant of untagged enum GameAccountId");
  }
  // The form that was read is not remembered: an identifier that arrived as the number 42 goes out
  // as the text "42". The read side accepts both, so the result can be read again.
  static void write(Writer& writer, const std::string& value) { writer.value(std::string_view(value)); }
};

// These are the values for the third argument of field, which picks what happens when the input
// lacks the key. They matter to reading only. A field that names none of them gets the rule that
// field itself supplies.
constexpr Absent kNone = Absent::None;
constexpr Absent kDefault = Absent::Default;
// Used for a single field, the account of LauncherSessionData.
constexpr Absent kRefused = Absent::Refused;

// ---- settings and arguments ----

template <>
struct RecordTraits<LauncherSettings> {
  // Plain text that the compiler does not tie to the type, so renaming a record means changing
  // this by hand as well.
  static constexpr std::string_view name = "LauncherSettings";
  // The order of entries is the order of keys in the written settings file, so moving a line
  // changes the file. The key text is independent of the member name: renaming a member leaves
  // stored files readable, while renaming a key makes existing files lose that setting to its
  // default.
  static constexpr auto fields = std::tuple{
      field("gameDirectory", &LauncherSettings::game_directory, kDefault),
      field("clearCacheOnLaunch", &LauncherSettings::clear_cache_on_launch, kDefault),
      field("downloadSpeedLimitMbps", &LauncherSettings::download_speed_limit_mbps, kDefault),
  };
};

// Partial change to the settings, with the same three keys as LauncherSettings. It comes in as a
// command argument through decode_settings_patch and has no to_json.
template <>
struct RecordTraits<LauncherSettingsPatch> {
  static constexpr std::string_view name = "LauncherSettingsPatch";
  // This is the only table that sets the flag. A misspelt key such as "gameDir" is refused here
  // instead of being dropped without notice, whereas the settings file ignores keys it does not
  // know.
  static constexpr bool deny_unknown_fields = true;
  // The directory has a different absent rule from the two fields after it. Keep that difference
  // when adding or reordering entries, as a patch has to tell a setting that was left out from one
  // that was given.
  static constexpr auto fields = std::tuple{
      field("gameDirectory", &LauncherSettingsPatch::game_directory, kDefault),
      field("clearCacheOnLaunch", &LauncherSettingsPatch::clear_cache_on_launch, kNone),
      field("downloadSpeedLimitMbps", &LauncherSettingsPatch::download_speed_limit_mbps, kNone),
  };
};

// Travels both ways: to_json writes it, and the entries of a download request are read. The path
// keeps its letter case in JSON; the clone run lower-cases it with ascii_lower when it needs a
// lookup key.
template <>
struct RecordTraits<FileToDownload> {
  static constexpr std::string_view name = "FileToDownload";
  static constexpr auto fields = std::tuple{
      field("path", &FileToDownload::path),
      field("source", &FileToDownload::source),
      field("size", &FileToDownload::size),
      field("hash", &FileToDownload::hash),
  };
};

template <>
struct RecordTraits<DownloadUpdatesArgs> {
  static constexpr std::string_view name = "DownloadUpdatesArgs";
  // Only the file list lacks an explicit absent rule. A request may leave out the speed limit and
  // the update version, and the members then take their defaults.
  static constexpr auto fields = std::tuple{
      field("filesToDownload", &DownloadUpdatesArgs::files_to_download),
      field("speedLimitMbps", &DownloadUpdatesArgs::speed_limit_mbps, kDefault),
      field("updateVersion", &DownloadUpdatesArgs::update_version, kDefault),
  };
};

// Read from command arguments only; there is no to_json overload for this record.
template <>
struct RecordTraits<GameLaunchAccount> {
  static constexpr std::string_view name = "GameLaunchAccount";
  static constexpr auto fields = std::tuple{
      field("username", &GameLaunchAccount::username),
      field("password", &GameLaunchAccount::password),
      field("savePassword", &GameLaunchAccount::save_password),
  };
};

// ---- command results ----

template <>
struct RecordTraits<ExtraAndStockFiles> {
  // The tables from here down to LogoutResult name no absent rules, because their records are only
  // written by the functions below and such rules apply to reading.
  static constexpr std::string_view name = "ExtraAndStockFiles";
  static constexpr auto fields = std::tuple{
      field("movedExtraFiles", &ExtraAndStockFiles::moved_extra_files),
      field("notMovedExtraFiles", &ExtraAndStockFiles::not_moved_extra_files),
      field("missingStockFiles", &ExtraAndStockFiles::missing_stock_files),
      field("unrestorableStockFiles", &ExtraAndStockFiles::unrestorable_stock_files),
  };
};

template <>
struct RecordTraits<UpdateCheckResult> {
  static constexpr std::string_view name = "UpdateCheckResult";
  // The flattened last entry puts the four keys of ExtraAndStockFiles directly into this object,
  // after retainedMismatches, with no nested object around them. A key added to either table must
  // therefore not repeat a name from the other.
  static constexpr auto fields = std::tuple{
      field("upToDate", &UpdateCheckResult::up_to_date),
      field("filesChecked", &UpdateCheckResult::files_checked),
      field("filesNeedingUpdate", &UpdateCheckResult::files_needing_update),
      field("filesToDownload", &UpdateCheckResult::files_to_download),
      field("restoreNeeded", &UpdateCheckResult::restore_needed),
      field("updateAvailable", &UpdateCheckResult::update_available),
      field("updateVersion", &UpdateCheckResult::update_version),
      field("retiredFiles", &UpdateCheckResult::retired_files),
      field("repairNotice", &UpdateCheckResult::repair_notice),
      field("retainedMismatches", &UpdateCheckResult::retained_mismatches),
      flatten(&UpdateCheckResult::extra_and_stock),
  };
};

template <>
struct RecordTraits<GameDirectoryStatus> {
  static constexpr std::string_view name = "GameDirectoryStatus";
  static constexpr auto fields = std::tuple{
      field("configured", &GameDirectoryStatus::configured),
      field("exists", &GameDirectoryStatus::exists),
      field("hasClientStructure", &GameDirectoryStatus::has_client_structure),
      field("hasGameExecutable", &GameDirectoryStatus::has_game_executable),
      field("gameClientRunning", &GameDirectoryStatus::game_client_running),
      field("hasMopData", &GameDirectoryStatus::has_mop_data),
      field("executableName", &GameDirectoryStatus::executable_name),
      field("requiredExecutableName", &GameDirectoryStatus::required_executable_name),
      field("path", &GameDirectoryStatus::path),
      field("message", &GameDirectoryStatus::message),
  };
};

template <>
struct RecordTraits<SetupInspection> {
  static constexpr std::string_view name = "SetupInspection";
  static constexpr auto fields = std::tuple{
      field("locale", &SetupInspection::locale),
      field("cloneDestination", &SetupInspection::clone_destination),
      field("installedLocales", &SetupInspection::installed_locales),
      field("extraFiles", &SetupInspection::extra_files),
      field("repairFiles", &SetupInspection::repair_files),
      field("unavailableFiles", &SetupInspection::unavailable_files),
      field("warnings", &SetupInspection::warnings),
  };
};

template <>
struct RecordTraits<FailedFile> {
  static constexpr std::string_view name = "FailedFile";
  static constexpr auto fields = std::tuple{
      field("path", &FailedFile::path),
      field("error", &FailedFile::error),
  };
};

template <>
struct RecordTraits<ExtrasResolution> {
  static constexpr std::string_view name = "ExtrasResolution";
  // A nested inspection and its error text have separate keys, and both keys are written whatever
  // the outcome, with null for an absent value. The page can rely on the keys being there and has
  // to look at the values.
  static constexpr auto fields = std::tuple{
      field("inspection", &ExtrasResolution::inspection),
      field("inspectionError", &ExtrasResolution::inspection_error),
      field("action", &ExtrasResolution::action),
      field("completedFiles", &ExtrasResolution::completed_files),
      field("failedFiles", &ExtrasResolution::failed_files),
      field("remainingFiles", &ExtrasResolution::remaining_files),
      field("destination", &ExtrasResolution::destination),
      field("cancelled", &ExtrasResolution::cancelled),
  };
};

template <>
struct RecordTraits<DownloadUpdatesResult> {
  static constexpr std::string_view name = "DownloadUpdatesResult";
  static constexpr auto fields = std::tuple{
      field("savedFilesLocation", &DownloadUpdatesResult::saved_files_location),
  };
};

template <>
struct RecordTraits<LauncherUpdateInfo> {
  static constexpr std::string_view name = "LauncherUpdateInfo";
  static constexpr auto fields = std::tuple{
      field("available", &LauncherUpdateInfo::available),
      field("currentVersion", &LauncherUpdateInfo::current_version),
      field("version", &LauncherUpdateInfo::version),
      field("notes", &LauncherUpdateInfo::notes),
      field("pubDate", &LauncherUpdateInfo::pub_date),
  };
};

template <>
struct RecordTraits<RealmStatusSummary> {
  static constexpr std::string_view name = "RealmStatusSummary";
  // Carries the same counts as RealmStatusFile under the same main names, but without the free
  // status field and without other spellings, since this form is only written.
  static constexpr auto fields = std::tuple{
      field("online", &RealmStatusSummary::online),
      field("onlinePlayers", &RealmStatusSummary::online_players),
      field("totalAccounts", &RealmStatusSummary::total_accounts),
      field("totalCharacters", &RealmStatusSummary::total_characters),
      field("totalWebsiteAccounts", &RealmStatusSummary::total_website_accounts),
      field("allianceCharacters", &RealmStatusSummary::alliance_characters),
      field("hordeCharacters", &RealmStatusSummary::horde_characters),
  };
};

template <>
struct RecordTraits<LogoutResult> {
  static constexpr std::string_view name = "LogoutResult";
  // The list is written even when it is empty, unlike the warnings of WebsiteAccountSummary.
  static constexpr auto fields = std::tuple{
      field("warnings", &LogoutResult::warnings),
  };
};

template <>
struct RecordTraits<GameAccountSummary> {
  static constexpr std::string_view name = "GameAccountSummary";
  // The identifier goes through GameAccountIdCodec, so a document may give it as 42 or "42" and
  // the member holds the text "42" either way. An input without savedPassword is still read, with
  // the default for that member.
  static constexpr auto fields = std::tuple{
      field<GameAccountIdCodec>("gameAccountId", &GameAccountSummary::game_account_id),
      field("username", &GameAccountSummary::username),
      field("onlineStatus", &GameAccountSummary::online_status),
      field("banned", &GameAccountSummary::banned),
      field("savedPassword", &GameAccountSummary::saved_password, kDefault),
  };
};

template <>
struct RecordTraits<WebsiteAccountSummary> {
  static constexpr std::string_view name = "WebsiteAccountSummary";
  // The empty fourth argument of warnings means no other key names; it is there to reach the write
  // rule after it. The two rules on that field belong together: an empty list is left out when
  // writing, and the default for an absent key brings the empty list back when reading. Dropping
  // the default would make the record's own output unreadable.
  static constexpr auto fields = std::tuple{
      field("email", &WebsiteAccountSummary::email),
      field("displayName", &WebsiteAccountSummary::display_name),
      field("silver", &WebsiteAccountSummary::silver),
      field("gold", &WebsiteAccountSummary::gold),
      field("gameAccounts", &WebsiteAccountSummary::game_accounts),
      field("warnings", &WebsiteAccountSummary::warnings, kDefault, {}, Write::OmitIfEmpty),
  };
};

// ---- stored state ----

template <>
struct RecordTraits<FileFingerprint> {
  // From here to the end of the stored records the keys are in snake_case, unlike the camelCase of
  // the command records. They name data already on disk, so changing the spelling would cut off
  // existing files.
  static constexpr std::string_view name = "FileFingerprint";
  // Size and modification time are the basis of a fingerprint. The other three may be missing from
  // a stored record, which then reads as having no value for them, so code that compares
  // fingerprints must allow for that.
  static constexpr auto fields = std::tuple{
      field("size", &FileFingerprint::size),
      field("modified_nanos", &FileFingerprint::modified_nanos),
      field("created_nanos", &FileFingerprint::created_nanos, kNone),
      field("identity", &FileFingerprint::identity, kNone),
      field("changed", &FileFingerprint::changed, kNone),
  };
};

template <>
struct RecordTraits<CachedVerification> {
  static constexpr std::string_view name = "CachedVerification";
  // Keeps the hash that was wanted beside the one that was found, along with the fingerprint of
  // the file at that time. The two hashes may differ, so an entry's presence alone does not mean
  // the file matched.
  static constexpr auto fields = std::tuple{
      field("expected_hash", &CachedVerification::expected_hash),
      field("actual_hash", &CachedVerification::actual_hash),
      field("fingerprint", &CachedVerification::fingerprint),
  };
};

template <>
struct RecordTraits<RepairVerificationScope> {
  static constexpr std::string_view name = "RepairVerificationScope";
  static constexpr auto fields = std::tuple{
      field("root", &RepairVerificationScope::root),
      field("generation", &RepairVerificationScope::generation),
      // As in `files` of the cache that holds the scope: a name given twice damages the file.
      field<UniqueKeyMapCodec<ExpectedHashAndSize>>("expected", &RepairVerificationScope::expected),
      field("completed", &RepairVerificationScope::completed),
  };
};

template <>
struct RecordTraits<VerificationCache> {
  static constexpr std::string_view name = "VerificationCache";
  // No entry compares version with a known number; decoding settles the shape only, and the caller
  // has to judge the value. A cache without the repair key is still read.
  static constexpr auto fields = std::tuple{
      field("version", &VerificationCache::version),
      // The launcher writes each file once; a file named twice means a damaged cache, which its
      // owner reads as empty (hashing again costs time only), rather than trusting either entry.
      field<UniqueKeyMapCodec<CachedVerification>>("files", &VerificationCache::files),
      field("repair", &VerificationCache::repair, kDefault),
  };
};

template <>
struct RecordTraits<RepairScope> {
  static constexpr std::string_view name = "RepairScope";
  // Only generation may be left out, in which case it takes its default. Root, mode and version
  // have no such allowance.
  static constexpr auto fields = std::tuple{
      field("root", &RepairScope::root),
      field("mode", &RepairScope::mode),
      field("version", &RepairScope::version),
      field("generation", &RepairScope::generation, kDefault),
  };
};

template <>
struct RecordTraits<InstalledUpdate> {
  static constexpr std::string_view name = "InstalledUpdate";
  static constexpr auto fields = std::tuple{
      field("version", &InstalledUpdate::version),
      field("files", &InstalledUpdate::files),
  };
};

template <>
struct RecordTraits<UpdateCatalog> {
  static constexpr std::string_view name = "UpdateCatalog";
  // As with the other stored records, format is only carried through; a caller has to compare it
  // before relying on the installations.
  static constexpr auto fields = std::tuple{
      field("format", &UpdateCatalog::format),
      field("installations", &UpdateCatalog::installations),
  };
};

// Proof that one file was copied. The clone run looks at it in two steps: source_size and
// source_modified must equal those of the present source, then the copy is hashed again and
// compared with target_hash. With 100 recorded and a source now of 120 bytes, the record does not
// count, and the file is copied again unless its copy matches a hosted hash. The comparison with
// target_hash is exact, letter case included, while the hosted one ignores case.
template <>
struct RecordTraits<CompletedCopy> {
  static constexpr std::string_view name = "CompletedCopy";
  static constexpr auto fields = std::tuple{
      field("source_size", &CompletedCopy::source_size),
      field("source_modified", &CompletedCopy::source_modified),
      field("target_hash", &CompletedCopy::target_hash),
  };
};

template <>
struct RecordTraits<SetupJournal> {
  static constexpr std::string_view name = "SetupJournal";
  // The names in completed are the keys of the clone's files. The clone run saves the journal
  // after its re-check and before the copy pass. A journal that is present but cannot be opened
  // ends that run; it is not replaced by a new one. The source may be absent.
  static constexpr auto fields = std::tuple{
      field("version", &SetupJournal::version),
      field("mode", &SetupJournal::mode),
      field("source", &SetupJournal::source, kNone),
      // A copy named twice makes the journal damaged rather than letting the later entry win.
      field<UniqueKeyMapCodec<CompletedCopy>>("completed", &SetupJournal::completed),
  };
};

template <>
struct RecordTraits<MovePlaceholder> {
  static constexpr std::string_view name = "MovePlaceholder";
  // Only the modification time lacks an allowance for absence; creation time and file index may be
  // missing, so matching a placeholder cannot depend on having them.
  static constexpr auto fields = std::tuple{
      field("modified_nanos", &MovePlaceholder::modified_nanos),
      field("created_nanos", &MovePlaceholder::created_nanos, kNone),
      field("file_index", &MovePlaceholder::file_index, kNone),
  };
};

template <>
struct RecordTraits<InterruptedMove> {
  static constexpr std::string_view name = "InterruptedMove";
  static constexpr auto fields = std::tuple{
      field("from", &InterruptedMove::from),
      field("to", &InterruptedMove::to),
      // Absent from the records of earlier launchers.
      field("placeholder", &InterruptedMove::placeholder, kNone),
  };
};

template <>
struct RecordTraits<SavedWebsiteCredential> {
  static constexpr std::string_view name = "SavedWebsiteCredential";
  static constexpr auto fields = std::tuple{
      field("token", &SavedWebsiteCredential::token),
  };
};

// ---- hosted and website documents ----

template <>
struct RecordTraits<VersionFile> {
  static constexpr std::string_view name = "VersionFile";
  static constexpr auto fields = std::tuple{
      field("version", &VersionFile::version),
  };
};

template <>
struct RecordTraits<SignedManifestEnvelope> {
  static constexpr std::string_view name = "SignedManifestEnvelope";
  // Decoding only separates the three parts. It neither opens the payload nor checks it against
  // the signature; a caller has to do both.
  static constexpr auto fields = std::tuple{
      field("format", &SignedManifestEnvelope::format),
      field("payload", &SignedManifestEnvelope::payload),
      field("signature", &SignedManifestEnvelope::signature),
  };
};

template <>
struct RecordTraits<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{
      field("name", &FileEntry::name),
      field("path", &FileEntry::path),
      field("size", &FileEntry::size),
      field("modified", &FileEntry::modified),
      field("hash", &FileEntry::hash),
      field("fileType", &FileEntry::file_type),
  };
};

// The clone run takes this record as its list of hosted files. It reserves the larger of the local
// and hosted sizes for each copy, so 100 bytes locally and 120 hosted count as 120, and it
// compares hosted hashes without regard to ASCII letter case.
template <>
struct RecordTraits<ListDistributionResult> {
  static constexpr std::string_view name = "ListDistributionResult";
  static constexpr auto fields = std::tuple{
      field("gameFiles", &ListDistributionResult::game_files),
      field("updates", &ListDistributionResult::updates),
  };
};

template <>
struct RecordTraits<RealmStatusFile> {
  static constexpr std::string_view name = "RealmStatusFile";
  // The last argument is a list of other accepted key names separated by spaces. A document with
  // "accounts" or "total_accounts" fills the same member as "totalAccounts", and writing uses the
  // first name. Every field has a default, so an empty object decodes too; a caller cannot tell
  // from success alone that any figure was supplied.
  static constexpr auto fields = std::tuple{
      field("online", &RealmStatusFile::online, kDefault, "isOnline"),
      field("status", &RealmStatusFile::status, kDefault),
      field("totalAccounts", &RealmStatusFile::total_accounts, kDefault, "accounts total_accounts"),
      field("totalCharacters", &RealmStatusFile::total_characters, kDefault, "characters total_characters"),
      field("totalWebsiteAccounts", &RealmStatusFile::total_website_accounts, kDefault,
            "totalUsers websiteAccounts total_website_accounts"),
      field("allianceCharacters", &RealmStatusFile::alliance_characters, kDefault, "alliance alliance_count"),
      field("hordeCharacters", &RealmStatusFile::horde_characters, kDefault, "horde horde_count"),
      field("onlinePlayers", &RealmStatusFile::online_players, kDefault, "playersOnline online_players"),
  };
};

template <>
struct RecordTraits<PublicRealmStatus> {
  static constexpr std::string_view name = "PublicRealmStatus";
  static constexpr auto fields = std::tuple{
      field("status", &PublicRealmStatus::status, kDefault),
      field("onlinePlayers", &PublicRealmStatus::online_players, kDefault),
      field("isActive", &PublicRealmStatus::is_active, kDefault),
  };
};

template <>
struct RecordTraits<PublicStatsData> {
  static constexpr std::string_view name = "PublicStatsData";
  static constexpr auto fields = std::tuple{
      field("totalUsers", &PublicStatsData::total_users, kDefault),
      field("realmStatuses", &PublicStatsData::realm_statuses, kDefault),
  };
};

template <>
struct RecordTraits<PublicStatsResponse> {
  static constexpr std::string_view name = "PublicStatsResponse";
  // Defaults apply at each level, here and in PublicStatsData and PublicRealmStatus, so both {}
  // and {"data":{}} are accepted and give a record with default contents.
  static constexpr auto fields = std::tuple{
      field("data", &PublicStatsResponse::data, kDefault),
  };
};

template <>
struct RecordTraits<LauncherSessionData> {
  static constexpr std::string_view name = "LauncherSessionData";
  // The two fields differ on purpose in effect: a reply without an account is refused, while one
  // without a token is read and leaves the token without a value.
  static constexpr auto fields = std::tuple{
      field("account", &LauncherSessionData::account, kRefused),
      field("token", &LauncherSessionData::token, kNone),
  };
};

template <>
struct RecordTraits<ApiEnvelope> {
  static constexpr std::string_view name = "ApiEnvelope";
  // Either data or error may be left out, as a reply need not carry both. Nothing here ties them
  // to success, so a caller has to check that flag and then whether the part it needs is there.
  static constexpr auto fields = std::tuple{
      field("success", &ApiEnvelope::success),
      field("data", &ApiEnvelope::data, kNone),
      field("error", &ApiEnvelope::error, kNone),
  };
};

}  // namespace velmoran::json

namespace velmoran {

// Makes one ordinary overload per record, chosen by the argument type. The header can then declare
// plain functions, and the tables and templates are instantiated in this source file alone.
#define VELMORAN_RECORD_TO_JSON(Type) \
  std::string to_json(const Type& record) { return json::encode(record); }

// A record needs three things to be writable: its table, its declaration in the header and a line
// here. If only this line is missing, callers compile but fail to link. The lines take no
// semicolon because each expands to a whole function.
VELMORAN_RECORD_TO_JSON(LauncherSettings)
VELMORAN_RECORD_TO_JSON(FileToDownload)
VELMORAN_RECORD_TO_JSON(UpdateCheckResult)
VELMORAN_RECORD_TO_JSON(GameDirectoryStatus)
VELMORAN_RECORD_TO_JSON(SetupInspection)
VELMORAN_RECORD_TO_JSON(FailedFile)
VELMORAN_RECORD_TO_JSON(ExtrasResolution)
VELMORAN_RECORD_TO_JSON(DownloadUpdatesResult)
VELMORAN_RECORD_TO_JSON(LauncherUpdateInfo)
VELMORAN_RECORD_TO_JSON(RealmStatusSummary)
VELMORAN_RECORD_TO_JSON(LogoutResult)
VELMORAN_RECORD_TO_JSON(GameAccountSummary)
VELMORAN_RECORD_TO_JSON(WebsiteAccountSummary)
VELMORAN_RECORD_TO_JSON(VerificationCache)
VELMORAN_RECORD_TO_JSON(RepairScope)
VELMORAN_RECORD_TO_JSON(UpdateCatalog)
VELMORAN_RECORD_TO_JSON(VersionCache)
VELMORAN_RECORD_TO_JSON(SetupJournal)
VELMORAN_RECORD_TO_JSON(InterruptedMove)
VELMORAN_RECORD_TO_JSON(SavedWebsiteCredential)
VELMORAN_RECORD_TO_JSON(VersionFile)
VELMORAN_RECORD_TO_JSON(SignedManifestEnvelope)
VELMORAN_RECORD_TO_JSON(ListDistributionResult)
VELMORAN_RECORD_TO_JSON(RealmStatusFile)
VELMORAN_RECORD_TO_JSON(PublicStatsResponse)
VELMORAN_RECORD_TO_JSON(ApiEnvelope)

#undef VELMORAN_RECORD_TO_JSON

std::string settings_file_text(const LauncherSettings& settings) { return json::encode(settings, json::Style::Pretty); }

// The function name is a parameter because these functions all take the same string_view and
// differ only in what they return, and C++ cannot overload on the return type.
#define VELMORAN_DECODE_DOCUMENT(Type, function) \
  Result<Type> function(std::string_view text) { return json::decode_document<Type>(text); }

// These are the records read from stored files or service documents. A refusal comes back inside
// the Result, so each caller decides whether a damaged text is an error or, as with the
// verification cache, counts as empty.
VELMORAN_DECODE_DOCUMENT(LauncherSettings, decode_launcher_settings_file)
VELMORAN_DECODE_DOCUMENT(VerificationCache, decode_verification_cache)
VELMORAN_DECODE_DOCUMENT(RepairScope, decode_repair_scope)
VELMORAN_DECODE_DOCUMENT(UpdateCatalog, decode_update_catalog)
VELMORAN_DECODE_DOCUMENT(VersionCache, decode_version_cache)
VELMORAN_DECODE_DOCUMENT(SetupJournal, decode_setup_journal)
VELMORAN_DECODE_DOCUMENT(InterruptedMove, decode_interrupted_move)
VELMORAN_DECODE_DOCUMENT(SavedWebsiteCredential, decode_saved_website_credential)
VELMORAN_DECODE_DOCUMENT(VersionFile, decode_version_file)
VELMORAN_DECODE_DOCUMENT(SignedManifestEnvelope, decode_signed_manifest_envelope)
VELMORAN_DECODE_DOCUMENT(ListDistributionResult, decode_list_distribution_result)
VELMORAN_DECODE_DOCUMENT(RealmStatusFile, decode_realm_status_file)
VELMORAN_DECODE_DOCUMENT(PublicStatsResponse, decode_public_stats_response)
VELMORAN_DECODE_DOCUMENT(ApiEnvelope, decode_api_envelope)

#undef VELMORAN_DECODE_DOCUMENT

Result<LauncherSettingsPatch> decode_settings_patch(const nlohmann::ordered_json& value) {
  // The tree keeps the order in which its keys arrived, but decoding visits them in byte order:
  // clearCacheOnLaunch, then downloadSpeedLimitMbps, then gameDirectory.
  return json::decode_tree<LauncherSettingsPatch>(value);
}
Result<DownloadUpdatesArgs> decode_download_updates_args(const nlohmann::ordered_json& value) {
  return json::decode_tree<DownloadUpdatesArgs>(value);
}
Result<GameLaunchAccount> decode_game_launch_account(const nlohmann::ordered_json& value) {
  return json::decode_tree<GameLaunchAccount>(value);
}
Result<std::optional<GameLaunchAccount>> decode_optional_game_launch_account(const nlohmann::ordered_json& value) {
  // The optional as the outermost type is what lets null through. There are three outcomes to tell
  // apart: a refusal, success with no account for null, and success with an account. A malformed
  // account is a refusal and does not turn into no account.
  return json::decode_tree<std::optional<GameLaunchAccount>>(value);
}

}  // namespace velmoran
