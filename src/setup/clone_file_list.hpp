#pragma once
// Which files of a clone source are copied, where each goes and in which order: the files the
// hosted list names for the locale and the known client files inside Data, each passing the
// clone-source guard and the hosted size rules, each once: of several spellings (letter case) of
// one file, the one locate_listed_path finds. Reads the source and the list only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/progress_reporter.hpp"
#include "base/result.hpp"
#include "platform/read_file.hpp"
#include "records/records.hpp"

namespace velmoran {

struct CloneFile {
  std::filesystem::path source_path;
  // The destination joined with the listed path: the hosted list's spelling, or the client
  // tables' for a client file the list does not name, whatever the source's letter case.
  std::filesystem::path target_path;
  // With "/", in the source's letter case: the path shown in events and messages.
  std::string relative_path;
  // ASCII lower case: the key of the expected-file map and of the journal.
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::size_t> expected_index;
  // The file the listing found under that name; the copy reads from this file only.
  platform::EntryIdentity identity;
  // target_path relative to the destination, with "/".
  std::string target_relative;
};

Result<std::vector<CloneFile>> list_clone_files(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const ListDistributionResult& list, std::string_view locale,
                                                const ProgressReporter* reporter);

}  // namespace velmoran
