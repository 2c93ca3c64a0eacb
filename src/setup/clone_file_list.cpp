#include "setup/clone_file_list.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/folder_walk.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"
#include "platform/file_identity.hpp"
#include "platform/os_error.hpp"
#include "setup/clone_paths.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

bool in_foreign_locale_folder(const std::string& key, const std::string& own_prefix) {
  for (std::string_view code : LOCALE_CODES) {
    const std::string prefix = "data/" + ascii_lower(code) + "/";
    if (key.starts_with(prefix) && !key.starts_with(own_prefix)) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<CloneFile>> list_clone_files(const fs::path& source, const fs::path& destination,
                                                const ListDistributionResult& list, std::string_view locale,
                                                const ProgressReporter* reporter) {
  // Every file the clone may take, with the path it gets in the destination: the hosted list's
  // spelling, or else the client tables'; the source's letter case may differ from both.
  std::unordered_map<std::string, std::string> known = known_client_file_paths(source);
  auto expected = expected_client_files(list, locale);
  if (!expected) return fail(expected.error());
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < expected->size(); ++i) {
    const std::string key = (*expected)[i].path.key();
    known.insert_or_assign(key, (*expected)[i].path.relative());
    position[key] = i;
  }

  std::vector<fs::path> candidates;
  if (auto walked = walk_client_folder(source, candidates, reporter); !walked) return fail(walked.error());
  // Each candidate's path below the source and its key, made once: both loops below ask them.
  std::vector<std::optional<fs::path>> relatives;
  std::vector<std::string> keys;
  const auto add_relative = [&](const fs::path& candidate) {
    relatives.push_back(relative_below(source, candidate));
    keys.push_back(relatives.back() ? relative_path_key(*relatives.back()) : std::string());
  };
  relatives.reserve(candidates.size());
  keys.reserve(candidates.size());
  for (const fs::path& candidate : candidates) add_relative(candidate);
  std::unordered_set<std::string> walked_keys;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (relatives[i]) walked_keys.insert(keys[i]);
  }
  PathSpellings spellings;
  // Hosted files in folders the walk does not visit.
  for (const ExpectedFile& file : *expected) {
    if (walked_keys.contains(file.path.key())) continue;
    const fs::path path = spellings.locate(source, file.path.relative());
    auto metadata = platform::read_path_metadata(path);
    if (metadata && metadata->kind == platform::PathKind::RegularFile) {
      candidates.push_back(path);
      add_relative(path);
    }
  }

  const std::string own_prefix = "data/" + ascii_lower(locale) + "/";
  HeldFolders source_folders(source, GuardedFolder::clone_source);
  const std::uint64_t total = candidates.size();
  std::vector<CloneFile> files;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const fs::path& candidate = candidates[i];
    if (reporter) {
      if (reporter->cancel_flag().is_set()) return cancelled_failure();
      report_progress(*reporter, "preparing", candidate, i, total);
    }
    const auto& relative = relatives[i];
    if (!relative) return fail("prefix not found");
    const std::string& key = keys[i];
    const auto as_known = known.find(key);
    if (as_known == known.end()) continue;
    const auto expected_at = position.find(key);
    if (key.starts_with("data/")) {
      if (in_foreign_locale_folder(key, own_prefix)) continue;
    } else if (expected_at == position.end()) {
      continue;
    }
    // Of several spellings of one file in the source, the one the game takes for it is copied.
    if (spellings.locate(source, as_known->second) != candidate) continue;
    auto safe = read_clone_source_file(source_folders, candidate);
    if (!safe) return fail(safe.error());
    // The guard refused a link anywhere on the way, so the entry's own kind and size are the
    // file's; they name the file the copy must find again. A file the guard opened to count its
    // names is known from that open.
    auto identity = safe->file ? std::expected<platform::EntryIdentity, int>(*safe->file)
                               : platform::read_entry_identity(candidate);
    if (!identity) return fail("Could not read " + path_text(candidate) + ": " + os_error_text(identity.error()));
    if (identity->type != platform::EntryType::RegularFile || identity->size == 0) continue;
    std::optional<std::size_t> index;
    if (expected_at != position.end()) {
      const ExpectedFile& hosted = (*expected)[expected_at->second];
      if (hosted.source == kUpdatesSource) {
        if (identity->size != hosted.entry.size) continue;
      } else if (exceeds_size_tolerance(hosted.path.relative(), true, identity->size, hosted.entry.size)) {
        continue;
      }
      index = expected_at->second;
    }
    std::string shown = path_text(*relative);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    // A new folder takes the client model's spelling, as the copy pass makes it.
    std::string target = spelled_as_made(as_known->second);
    fs::path target_path = destination / utf8_path(target);
    files.push_back(CloneFile{candidate, std::move(target_path), std::move(shown), key, identity->size, index,
                              *identity, std::move(target)});
  }

  std::stable_sort(files.begin(), files.end(), [](const CloneFile& a, const CloneFile& b) {
    const std::size_t ai = a.expected_index.value_or(SIZE_MAX);
    const std::size_t bi = b.expected_index.value_or(SIZE_MAX);
    if (ai != bi) return ai < bi;
    return a.key < b.key;
  });
  if (reporter) {
    if (reporter->cancel_flag().is_set()) return cancelled_failure();
    report_progress(*reporter, "preparing", destination, total, total);
  }
  return files;
}

}  // namespace velmoran
