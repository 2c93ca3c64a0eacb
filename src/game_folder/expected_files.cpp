#include "game_folder/expected_files.hpp"

#include <unordered_map>

#include "game_folder/path_keys.hpp"
#include "game_folder/working_names.hpp"

namespace velmoran {

Result<std::vector<ExpectedFile>> expected_client_files(const ListDistributionResult& list, std::string_view locale) {
  std::vector<ExpectedFile> files;
  std::unordered_map<std::string, std::size_t> positions;
  const std::pair<std::string_view, const std::vector<FileEntry>*> sections[] = {
      {kGameFilesSource, &list.game_files}, {kUpdatesSource, &list.updates}};
  for (const auto& [source, entries] : sections) {
    for (const FileEntry& entry : *entries) {
      auto path = HostedPath::parse(entry.path);
      if (!path) return fail(path.error());
      if (!applies_to_locale(path->relative(), locale)) continue;
      ExpectedFile file{std::move(*path), source, entry};
      if (const auto found = positions.find(file.path.key()); found != positions.end()) {
        files[found->second] = std::move(file);
      } else {
        positions.emplace(file.path.key(), files.size());
        files.push_back(std::move(file));
      }
    }
  }
  // Checked here, where every mode and every path gets its files from, before anything is
  // copied or downloaded under one of these names.
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const ExpectedFile& file : files) paths.push_back(file.path.relative());
  if (auto own = check_no_working_names(paths); !own) return fail(own.error());
  return files;
}

}  // namespace velmoran
