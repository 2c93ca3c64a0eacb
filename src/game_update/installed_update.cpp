/*
 * Turns the difference between a folder's catalog entry and the hosted list into files to
 * download, recorded paths to retire, or a rewritten entry. No state is held between calls: the
 * entry is loaded anew from the catalog path, so it can change between two of them. Planning and
 * retirement insist on an existing entry, adoption writes only where there is none, and
 * reconciliation copes with both. Planning compares recorded sizes and hashes, not the files on
 * disk, and a recorded path passes the location check before it is listed for retirement.
 */
#include "game_update/installed_update.hpp"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_update/update_catalog.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

Failure inconsistent() { return Failure(std::string(kInconsistentUpdateRecord)); }

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Lets a recorded path match in any ASCII letter case and with either separator:
// "Data\Patch-A.MPQ" becomes "data/patch-a.mpq". The lookup in plan_game_update only lower-cases
// its path, so it relies on hosted paths already using '/'.
std::string index_key(std::string_view path) {
  std::string key = ascii_lower(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

// The values point into `files`, which must outlive the index and not be resized. When two entries
// share a key, the later one wins.
std::unordered_map<std::string, const FileToDownload*> index_installed_files(
    const std::vector<FileToDownload>& files) {
  std::unordered_map<std::string, const FileToDownload*> index;
  index.reserve(files.size());
  for (const FileToDownload& file : files) index.insert_or_assign(index_key(file.path), &file);
  return index;
}

// Expects '/' separators. The first component must equal a listed folder name in full:
// "WTF/Config.wtf" is refused, "wtfold/a.txt" is not by this test. A path without a slash is its
// own first component, so a top-level file named "cache" is refused too.
bool in_refused_location(std::string_view normalised) {
  static constexpr std::array<std::string_view, 9> kPlayerFolders{
      "wtf", "logs", "cache", "utils", "errors", "updates", "interface", "_saveddata", "screenshots"};
  // The closing slash keeps the match to whole folders: "data/cache/a" is refused, while
  // "data/cached.mpq" passes this test.
  static constexpr std::array<std::string_view, 3> kDataPrefixes{"data/cache/", "data/interface/", "data/sound/"};
  const std::string lower = ascii_lower(normalised);
  const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
  for (std::string_view name : kPlayerFolders) {
    if (first == name) return true;
  }
  for (std::string_view prefix : kDataPrefixes) {
    if (lower.starts_with(prefix)) return true;
  }
  for (std::string_view code : LOCALE_CODES) {
    // For a code such as enUS this gives "data/enus/", lower-cased because it is compared with
    // `lower`. The realm list must match as a whole path, the two folders as prefixes.
    const std::string locale_folder = "data/" + ascii_lower(code) + "/";
    if (lower == locale_folder + "realmlist.wtf" || lower.starts_with(locale_folder + "documentation/") ||
        lower.starts_with(locale_folder + "interface/")) {
      return true;
    }
  }
  if (classify_stock_file(normalised)) return true;
  std::string_view rest = normalised;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // Windows drops dots and spaces at the end of a name, so "wtf./a" can reach the wtf folder
    // although its first component is not "wtf". A colon can name a drive or an alternate data
    // stream.
    if (component.find(':') != std::string_view::npos || component.ends_with(' ') || component.ends_with('.')) {
      return true;
    }
    // Without the npos case, slash + 1 would wrap to 0 and the last component would be examined
    // forever.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return false;
}

// The folder's entry, which must exist, with its recorded paths parsed.
Result<RecordedUpdate> required_entry(const fs::path& catalog_path, const fs::path& game_folder) {
  auto catalog = load_update_catalog(catalog_path);
  if (!catalog) return fail(catalog.error());
  if (!*catalog) return fail(inconsistent());
  auto recorded = find_recorded_update(**catalog, game_folder);
  if (!recorded) return fail(recorded.error());
  if (!*recorded) return fail(inconsistent());
  return std::move(**recorded);
}

// A retirement must not touch the path; `shown` is the path as the caller named it.
Result<std::string> checked_retired_path(const HostedPath& path, std::string_view shown) {
  if (in_refused_location(path.relative())) {
    // Callers skip such a path and log this: the file is never moved, and the record written for
    // the new update does not list it, since only hosted files are recorded.
    return fail("Could not safely save the retired game update file: " + std::string(shown) +
                ". The file stays where it is and is no longer treated as an update file.");
  }
  return path.relative();
}

}  // namespace

Result<std::vector<FileToDownload>> plan_game_update(const std::vector<ExpectedFile>& expected,
                                                     const std::optional<std::string>& installed_version,
                                                     const std::string& hosted_version, const fs::path& catalog_path,
                                                     const fs::path& game_folder) {
  if (blank(hosted_version)) return fail("The available game update has no version. Check for updates again.");
  const std::vector<FileToDownload> hosted = update_file_records(expected);
  if (!installed_version || blank(*installed_version)) return fail(inconsistent());
  auto entry = required_entry(catalog_path, game_folder);
  if (!entry) return fail(entry.error());
  // A record rewritten since the caller read it is not mixed into this plan.
  if (entry->entry.version != *installed_version) return fail(inconsistent());

  // The index points into `entry`, which therefore has to live until the loop is done.
  const auto index = index_installed_files(entry->entry.files);
  std::vector<FileToDownload> planned;
  for (const FileToDownload& file : hosted) {
    const auto found = index.find(ascii_lower(file.path));
    // The missing case must be tested first, since the other two dereference `found`. With 100
    // bytes and hash "AB" on record, a hosted 100 and "ab" is skipped, while a hosted 101 is
    // planned with the hosted values.
    if (found == index.end() || found->second->size != file.size ||
        !equals_ignoring_ascii_case(found->second->hash, file.hash)) {
      planned.push_back(file);
    }
  }
  return planned;
}

Result<std::string> check_retired_path(std::string_view relative_path) {
  // Parsing comes first because the location check works on the normalised form; a refusal still
  // shows the path as the caller spelled it.
  auto path = HostedPath::parse(relative_path);
  if (!path) return fail(path.error());
  return checked_retired_path(*path, relative_path);
}

Result<RetiredUpdateFiles> list_retired_update_files(const fs::path& catalog_path, const fs::path& game_folder,
                                                     const HostedListPaths& hosted) {
  auto entry = required_entry(catalog_path, game_folder);
  if (!entry) return fail(entry.error());

  std::unordered_set<std::string> hosted_paths;
  // Both sections count, so a file that merely moved from one to the other is not retired.
  for (const auto* section : {&hosted.game_files, &hosted.updates}) {
    for (const HostedPath& path : *section) hosted_paths.insert(path.key());
  }

  RetiredUpdateFiles retired;
  for (const HostedPath& path : entry->paths) {
    // Stock files are passed over before the location check, which would refuse them as well and
    // add a refusal message for each.
    if (hosted_paths.contains(path.key()) || classify_stock_file(path.relative())) continue;
    auto allowed = checked_retired_path(path, path.relative());
    if (allowed) {
      retired.paths.push_back(std::move(*allowed));
    } else {
      retired.refusals.push_back(allowed.error().message);
    }
  }
  return retired;
}

Result<bool> adopt_cached_update_version(const fs::path& catalog_path, const fs::path& game_folder,
                                         const std::optional<std::string>& cached_version,
                                         const std::string& hosted_version, const ListDistributionResult& list) {
  auto recorded = read_installed_update(catalog_path, game_folder);
  if (!recorded) return fail(recorded.error());
  // An existing record is kept even when it names another version, and one that cannot be read is
  // an error above, so adoption overwrites neither.
  if (*recorded) return false;
  if (!cached_version || *cached_version != hosted_version) return false;
  if (auto written = write_receipts(catalog_path, game_folder, hosted_version, list, "enUS"); !written) {
    return fail(written.error());
  }
  return true;
}

UpdateCheckResult restore_needed_result() {
  UpdateCheckResult result;
  result.restore_needed = true;
  result.repair_notice = std::string(kRestoreNeededNotice);
  return result;
}

Result<RetiredUpdateFiles> reconcile_installed_update(const fs::path& catalog_path, const fs::path& game_folder,
                                                      const std::string& hosted_version,
                                                      const HostedListPaths& hosted,
                                                      const std::vector<ExpectedFile>& expected,
                                                      const ActivityNote& note) {
  RetiredUpdateFiles retired;
  auto recorded = read_installed_update(catalog_path, game_folder);
  // An unreadable record is rebuilt: the repair has just verified the folder's files.
  if (recorded && *recorded) {
    auto listed = list_retired_update_files(catalog_path, game_folder, hosted);
    if (!listed) return listed;
    retired = std::move(*listed);
    // The record stays while paths remain to be moved: the rewrite lists only expected files, so
    // these paths would be forgotten and never retired. Refusals alone do not hold it back, as
    // those files are never moved and would block the rewrite for good.
    if (!retired.paths.empty()) return retired;
  }
  if (auto written = write_receipts(catalog_path, game_folder, hosted_version, expected, note); !written) {
    return fail(written.error());
  }
  return retired;
}

}  // namespace velmoran
