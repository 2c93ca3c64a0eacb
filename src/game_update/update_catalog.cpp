/*
 * Keeps the record of which hosted update each game folder has, as one JSON catalog in the data
 * folder. Readers load the whole catalog, look for the folder by its normalised key and refuse an
 * entry that contradicts itself. Writers go through write_receipts, which under one process-wide
 * lock reads the catalog, swaps the folder's entry and replaces the file. Reading is strict and
 * writing is lenient: content that load_update_catalog refuses can be replaced by a write, so
 * recording a folder again also ends the damage. The readers take no lock and rely on the file
 * being replaced in one step.
 */
#include "game_update/update_catalog.hpp"

#include <set>
#include <system_error>
#include <utility>

#include "app/data_folder.hpp"
#include "base/ascii_case.hpp"
#include "base/poisonable.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "records/records_json.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// Serialises whole read-modify-write cycles of the catalog inside the process. A holder that
// fails abnormally leaves it marked, and later writes refuse rather than trust a half change.
Poisonable<char>& update_receipts_lock() {
  static Poisonable<char> lock;
  return lock;
}

Failure inconsistent() { return Failure(std::string(kInconsistentUpdateRecord)); }

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// A version of white space alone counts as missing. locate_installed_update refuses an entry with
// such a version, so saving one would leave the folder with a record that no lookup accepts.
Status require_receipt_version(std::string_view version) {
  if (blank(version)) return fail("The installed game update has no version. Its update receipt could not be saved.");
  return {};
}

Result<fs::path> catalog_in_data_folder(App& app) {
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  return *data_dir / kUpdateCatalogFileName;
}

// Writes the catalog text through a new temporary file beside the target and one replace.
Status save_catalog(const fs::path& catalog_path, const std::string& bytes) {
  if (!catalog_path.has_parent_path() || catalog_path.filename().empty()) {
    return fail("The game update receipt location has no parent folder.");
  }
  const fs::path folder = catalog_path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Could not create the game update receipt folder: " + os_error_text(ec));

  // Every write picks a fresh name, so what an interrupted one left is never in the way.
  return write_file_atomically(catalog_path, bytes,
                               AtomicWrite{.temporary = temporary_path_for(catalog_path, platform::next_random_u64()),
                                           .cannot_prepare = "Could not prepare the game update receipt file: ",
                                           .cannot_write = "Could not write the game update receipts: ",
                                           .cannot_finish = "Could not finish writing the game update receipts: ",
                                           .is_stale_temporary = {}});
}

}  // namespace

std::vector<FileToDownload> update_file_records(const std::vector<ExpectedFile>& expected) {
  std::vector<FileToDownload> records;
  for (const ExpectedFile& file : expected) {
    if (!classify_stock_file(file.path.relative())) records.push_back(file.download());
  }
  return records;
}

std::optional<UpdateCatalog> parse_update_catalog(std::string_view bytes) {
  auto catalog = decode_update_catalog(bytes);
  if (!catalog || catalog->format != kUpdateCatalogFormat) return std::nullopt;
  return std::move(*catalog);
}

Result<std::optional<UpdateCatalog>> load_update_catalog(const fs::path& catalog_path) {
  auto bytes = platform::read_whole_file(catalog_path, kUpdateCatalogReadLimit);
  if (!bytes) {
    // A missing file is the ordinary state before the first receipt and gives none; other read
    // errors stay failures, so they are not mistaken for a folder with no record.
    if (platform::is_no_such_file(bytes.error())) return std::optional<UpdateCatalog>();
    return fail("Could not read the installed game update record: " +
                platform::whole_file_error_text(bytes.error(), kUpdateCatalogReadLimit) +
                ". Run Quick Repair after restoring access to the record.");
  }
  auto catalog = parse_update_catalog(*bytes);
  if (!catalog) return fail(inconsistent());
  return catalog;
}

namespace {

// The folder's entry (null when none), with its recorded paths parsed into `paths`.
Result<const InstalledUpdate*> locate_installed_update(const UpdateCatalog& catalog, const fs::path& game_folder,
                                                       std::vector<HostedPath>& paths) {
  const std::string key = normalize_folder_key(game_folder);
  const InstalledUpdate* candidate = nullptr;
  // The scan covers the whole map instead of one lookup, since stored keys can be other spellings
  // that normalise to the same key. Two such entries that are equal count as one and the first is
  // used; if one says 1.0 and the other 1.1, neither can be preferred and the record is
  // inconsistent.
  for (const auto& [stored_key, entry] : catalog.installations) {
    if (normalize_folder_key_text(stored_key) != key) continue;
    if (candidate == nullptr) {
      candidate = &entry;
    } else if (!(entry == *candidate)) {
      return fail(inconsistent());
    }
  }
  if (candidate == nullptr) return nullptr;
  if (blank(candidate->version)) return fail(inconsistent());
  std::set<std::string> seen;
  paths.reserve(candidate->files.size());
  for (const FileToDownload& file : candidate->files) {
    auto path = HostedPath::parse(file.path);
    // Paths are compared by their parsed key, so two records that lead to the same key are refused
    // even if their text differs.
    if (!path || !seen.insert(path->key()).second) return fail(inconsistent());
    paths.push_back(std::move(*path));
  }
  return candidate;
}

}  // namespace

// The answer points into `catalog`, so the caller must keep the catalog alive and unchanged while
// using it.
Result<const InstalledUpdate*> find_installed_update(const UpdateCatalog& catalog, const fs::path& game_folder) {
  std::vector<HostedPath> paths;
  return locate_installed_update(catalog, game_folder, paths);
}

Result<std::optional<RecordedUpdate>> find_recorded_update(const UpdateCatalog& catalog, const fs::path& game_folder) {
  std::vector<HostedPath> paths;
  auto entry = locate_installed_update(catalog, game_folder, paths);
  if (!entry) return fail(entry.error());
  if (*entry == nullptr) return std::optional<RecordedUpdate>();
  return std::optional<RecordedUpdate>(RecordedUpdate{**entry, std::move(paths)});
}

Result<std::optional<std::string>> read_installed_update(const fs::path& catalog_path, const fs::path& game_folder) {
  auto catalog = load_update_catalog(catalog_path);
  if (!catalog) return fail(catalog.error());
  if (!*catalog) return std::optional<std::string>();
  auto entry = find_installed_update(**catalog, game_folder);
  if (!entry) return fail(entry.error());
  if (*entry == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*entry)->version);
}

// `folder_key` must already be normalised: only the stored keys are normalised for the comparison.
void remove_folder_entries(std::map<std::string, InstalledUpdate>& installations, std::string_view folder_key) {
  std::erase_if(installations, [&](const auto& item) { return normalize_folder_key_text(item.first) == folder_key; });
}

Status write_receipts(const fs::path& catalog_path, const fs::path& game_folder, const std::string& version,
                      const ListDistributionResult& list, std::string_view locale, const ActivityNote& note) {
  // Checked here as well as in the overload below, so a blank version is refused before a bad list
  // gets to report its own failure.
  if (auto named = require_receipt_version(version); !named) return named;
  auto expected = expected_client_files(list, locale);
  if (!expected) return fail(expected.error());
  return write_receipts(catalog_path, game_folder, version, *expected, note);
}

Status write_receipts(const fs::path& catalog_path, const fs::path& game_folder, const std::string& version,
                      const std::vector<ExpectedFile>& expected, const ActivityNote& note) {
  if (auto named = require_receipt_version(version); !named) return named;
  std::vector<FileToDownload> files = update_file_records(expected);

  // The lock is held from before the read until after the save. If two folders were recorded at
  // once without it, both could read the same old catalog, and the later save would drop the entry
  // the earlier one had just added.
  auto held = update_receipts_lock().lock();
  if (!held) return fail("Game update receipts are unavailable. Restart the launcher and try again.");

  // Unusable content is dropped: this write replaces it with a catalog that can be trusted, and
  // says what was lost. An empty file held nothing to lose.
  UpdateCatalog catalog{kUpdateCatalogFormat, {}};
  std::optional<std::string> set_aside;
  if (auto bytes = platform::read_whole_file(catalog_path, kUpdateCatalogReadLimit)) {
    // Decoding here instead of through parse_update_catalog keeps the reason for the note: a
    // format of 2 gives `it is a record of format 2, not 1`. In each refused case `catalog` stays
    // the empty one made above.
    if (auto decoded = decode_update_catalog(*bytes); !decoded) {
      if (!bytes->empty()) set_aside = "it is not an installed game update record: " + decoded.error().message;
    } else if (decoded->format != kUpdateCatalogFormat) {
      set_aside = "it is a record of format " + std::to_string(decoded->format) + ", not " +
                  std::to_string(kUpdateCatalogFormat);
    } else {
      catalog = std::move(*decoded);
    }
  } else if (bytes.error() == platform::file_too_large_error()) {
    // Far more than every folder's few update files add up to: nothing a catalog of this launcher
    // holds, and refusing here would leave no way to record any folder again.
    set_aside = "it could not be read: " + platform::whole_file_error_text(bytes.error(), kUpdateCatalogReadLimit);
  } else if (!platform::is_no_such_file(bytes.error())) {
    // The read failed for some other reason, for instance lack of access. The entries in the file
    // may be intact, so the write stops instead of replacing them.
    return fail("Could not read the game update receipts: " +
                platform::whole_file_error_text(bytes.error(), kUpdateCatalogReadLimit));
  }
  const std::string key = normalize_folder_key(game_folder);
  // Removal comes first because emplace leaves an existing key untouched, so the old entry would
  // survive. It also drops other spellings of the folder, which could disagree with the new entry
  // and make later lookups fail.
  remove_folder_entries(catalog.installations, key);
  catalog.installations.emplace(key, InstalledUpdate{version, std::move(files)});
  auto saved = save_catalog(catalog_path, to_json(catalog));
  // The loss is reported only once the new file is in place; after a failed save the old content
  // is still there. An empty `note` is skipped.
  if (saved && set_aside && note) {
    note(set_aside_entry("installed game update record", catalog_path, *set_aside,
                         "every other game folder it recorded needs a Quick Repair before its next update"));
  }
  return saved;
}

Status record_installed_update(App& app, const fs::path& game_folder, const std::string& version,
                               const ListDistributionResult& list, std::string_view locale) {
  auto catalog_path = catalog_in_data_folder(app);
  if (!catalog_path) return fail(catalog_path.error());
  return write_receipts(*catalog_path, game_folder, version, list, locale, activity_note(app));
}

Status record_installed_update(App& app, const fs::path& game_folder, const std::string& version,
                               const std::vector<ExpectedFile>& expected) {
  auto catalog_path = catalog_in_data_folder(app);
  if (!catalog_path) return fail(catalog_path.error());
  return write_receipts(*catalog_path, game_folder, version, expected, activity_note(app));
}

}  // namespace velmoran
