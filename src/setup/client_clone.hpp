#pragma once
// The clone of an existing client into a new folder: every listed source file is copied through
// a part file while its SHA-256 is computed from the same bytes, flushed, moved into place and
// recorded in the setup journal, so an interrupted clone continues without trusting a file that
// was not finished.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/expected_files.hpp"
#include "records/records.hpp"
#include "setup/clone_copy.hpp"
#include "setup/clone_file_list.hpp"

namespace velmoran {

// The space the copy list needs: per file the larger of its size and the hosted size.
Result<std::uint64_t> compute_clone_total(const std::vector<CloneFile>& copy_list, const ExpectedFileMap& expected);

// Blocking. `hosted` is the caller's copy of the verified file list. `cache`: the setup's
// verification cache, where the copies are remembered as verified; none: the clone's own.
Status clone_client(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const ListDistributionResult& hosted, std::string_view locale, App& app,
                    const DownloadCancelFlag& flag, RunVerificationCache* cache = nullptr);

}  // namespace velmoran
