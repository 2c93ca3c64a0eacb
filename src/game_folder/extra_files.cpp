/*
 * Walks a client folder and lists the candidate files that neither the hosted updates nor the
 * known client files account for. The overloads lead into one another: entries are parsed into
 * paths, a PathSpellings is added, and the last overload does the scan. That one turns each walked
 * file into a key, counts the files under each key, and only then judges them, because a file that
 * matches may still be a surplus spelling of another.
 */
#include "game_folder/extra_files.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/ascii_case.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/client_locale.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/folder_walk.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"

namespace velmoran {
namespace {

// Only files where the client loads code and data from can change how the game behaves: the
// folder itself, Data and the locale folders, and only DLL and MPQ files.
bool is_candidate(std::string_view key) {
  // The key must already be lower case: the endings and "data" below are compared exactly.
  if (key.size() < 4 || !(key.ends_with(".dll") || key.ends_with(".mpq"))) return false;
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = key.find('/', at);
    parts.push_back(key.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (parts.size() == 1) return true;
  if (parts[0] != "data") return false;
  if (parts.size() == 2) return true;
  // "data/enus/x.mpq" has three parts and goes on to the locale test; "data/enus/sub/x.mpq" has
  // four and is no candidate.
  if (parts.size() != 3) return false;
  return std::any_of(LOCALE_CODES.begin(), LOCALE_CODES.end(),
                     [&](std::string_view code) { return equals_ignoring_ascii_case(parts[1], code); });
}

}  // namespace

Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<FileEntry>& hosted_updates,
                                                       const ProgressReporter* reporter) {
  auto paths = parse_hosted_paths(hosted_updates);
  if (!paths) return fail(paths.error());
  return scan_extra_file_entries(folder, *paths, reporter);
}

Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<HostedPath>& hosted_updates,
                                                       const ProgressReporter* reporter) {
  // These spellings last for this one call; a caller with a pass of its own hands in its own.
  PathSpellings spellings;
  return scan_extra_file_entries(folder, hosted_updates, reporter, spellings);
}

Result<std::vector<ExtraFile>> scan_extra_file_entries(const std::filesystem::path& folder,
                                                       const std::vector<HostedPath>& hosted_updates,
                                                       const ProgressReporter* reporter, PathSpellings& listed) {
  const auto known = known_client_file_paths(listed, folder);
  // The locale decides which hosted updates count as the client's; without a detected one, enUS is
  // assumed.
  const std::string locale = detect_client_locale(listed, folder).value_or("enUS");
  // Each hosted key with its path as listed.
  std::unordered_map<std::string, std::string> hosted;
  for (const HostedPath& path : hosted_updates) {
    // When two updates share a key, the later spelling is kept, as in expected_client_files.
    if (applies_to_locale(path.relative(), locale)) hosted.insert_or_assign(path.key(), path.relative());
  }
  std::vector<WalkedFile> files;
  if (auto walked = walk_client_folder(folder, files, reporter); !walked) return fail(walked.error());
  std::vector<std::string> keys;
  // How many walked files share each key. The counts must be complete before the second loop,
  // which relies on them.
  std::unordered_map<std::string, std::size_t> spellings;
  for (const WalkedFile& file : files) {
    // The walk joins its own folder names with "/"; everything after the last one is the file's
    // name as the file system lists it, and stays one part of the key whatever it holds.
    const std::size_t slash = file.relative.rfind('/');
    // A file in the game folder itself named "Data\x.dll" gets the key "data\x.dll": one part, so
    // it is judged as lying there and not as x.dll inside Data.
    keys.push_back(slash == std::string::npos
                       ? ascii_lower(file.relative)
                       : relative_path_key_text(std::string_view(file.relative).substr(0, slash)) + "/" +
                             ascii_lower(std::string_view(file.relative).substr(slash + 1)));
    spellings[keys.back()] += 1;
  }
  std::vector<ExtraFile> extra;
  for (std::size_t i = 0; i < files.size(); ++i) {
    WalkedFile& file = files[i];
    const std::string& key = keys[i];
    if (!is_candidate(key)) continue;
    const auto as_hosted = hosted.find(key);
    const auto as_known = known.find(key);
    if (as_hosted != hosted.end() || as_known != known.end()) {
      // Of several spellings of one client file only the one the game takes for it belongs.
      if (spellings[key] == 1) continue;
      const std::string& spelled = as_hosted != hosted.end() ? as_hosted->second : as_known->second;
      // If Data/a.mpq and Data/A.MPQ both exist, their key counts 2; the one found for the listed
      // spelling is skipped and the other is extra. If the lookup gives neither, both are listed.
      if (locate_listed_path(folder, spelled, listed) == file.full) continue;
    }
    // Moving the strings out of `files` is harmless to later rounds, which read the separate
    // `keys`.
    extra.push_back(ExtraFile{std::move(file.relative), std::move(file.full)});
  }
  // Entries with equal text, which replaced invalid characters can cause, may come in either
  // order.
  std::sort(extra.begin(), extra.end(), [](const ExtraFile& a, const ExtraFile& b) { return a.listed < b.listed; });
  return extra;
}

// Drops the full paths, so a caller that will act on the files needs the entries themselves.
std::vector<std::string> listed_extra_files(std::vector<ExtraFile> entries) {
  std::vector<std::string> listed;
  listed.reserve(entries.size());
  for (ExtraFile& entry : entries) listed.push_back(std::move(entry.listed));
  return listed;
}

Result<std::vector<std::string>> scan_extra_files(const std::filesystem::path& folder,
                                                  const std::vector<FileEntry>& hosted_updates,
                                                  const ProgressReporter* reporter) {
  auto entries = scan_extra_file_entries(folder, hosted_updates, reporter);
  if (!entries) return fail(entries.error());
  return listed_extra_files(std::move(*entries));
}

}  // namespace velmoran
