/*
 * Turns a hosted file list into the client files expected for one locale. Both sections are parsed
 * whole first, so a path that cannot be parsed fails the call before any entry is filtered or
 * merged. The merge then walks entries and parsed paths side by side, and the names it kept are
 * checked last.
 */
#include "game_folder/expected_files.hpp"

#include <tuple>
#include <unordered_map>

#include "game_folder/path_keys.hpp"
#include "game_folder/working_names.hpp"

namespace velmoran {

Result<std::vector<HostedPath>> parse_hosted_paths(const std::vector<FileEntry>& entries) {
  std::vector<HostedPath> paths;
  paths.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    auto path = HostedPath::parse(entry.path);
    if (!path) return fail(path.error());
    paths.push_back(std::move(*path));
  }
  return paths;
}

Result<HostedListPaths> parse_hosted_paths(const ListDistributionResult& list) {
  auto game_files = parse_hosted_paths(list.game_files);
  if (!game_files) return fail(game_files.error());
  auto updates = parse_hosted_paths(list.updates);
  if (!updates) return fail(updates.error());
  return HostedListPaths{std::move(*game_files), std::move(*updates)};
}

Result<std::vector<ExpectedFile>> expected_client_files(const ListDistributionResult& list, std::string_view locale) {
  auto paths = parse_hosted_paths(list);
  if (!paths) return fail(paths.error());
  return expected_client_files(list, *paths, locale);
}

Result<std::vector<ExpectedFile>> expected_client_files(const ListDistributionResult& list,
                                                        const HostedListPaths& paths, std::string_view locale) {
  std::vector<ExpectedFile> files;
  std::unordered_map<std::string, std::size_t> positions;
  // Updates come second, since in the merge below the later entry wins.
  const std::tuple<std::string_view, const std::vector<FileEntry>*, const std::vector<HostedPath>*> sections[] = {
      {kGameFilesSource, &list.game_files, &paths.game_files}, {kUpdatesSource, &list.updates, &paths.updates}};
  for (const auto& [source, entries, parsed] : sections) {
    for (std::size_t i = 0; i < entries->size(); ++i) {
      // Entry and path share an index, so `paths` must come from this very `list`; a shorter one
      // would be read past its end.
      const HostedPath& path = (*parsed)[i];
      if (!applies_to_locale(path.relative(), locale)) continue;
      ExpectedFile file{path, source, (*entries)[i]};
      if (const auto found = positions.find(file.path.key()); found != positions.end()) {
        // With a game file Data/A.MPQ at index 0, an update data/a.mpq takes over files[0] with
        // its own spelling, source and entry, and the list does not grow.
        files[found->second] = std::move(file);
      } else {
        // The size before the push is the index the new file gets, and the key is read before
        // `file` is moved from.
        positions.emplace(file.path.key(), files.size());
        files.push_back(std::move(file));
      }
    }
  }
  // Checked here, where every mode and every path gets its files from, before anything is
  // copied or downloaded under one of these names.
  std::vector<std::string> relatives;
  relatives.reserve(files.size());
  for (const ExpectedFile& file : files) relatives.push_back(file.path.relative());
  if (auto own = check_no_working_names(relatives); !own) return fail(own.error());
  return files;
}

}  // namespace velmoran
