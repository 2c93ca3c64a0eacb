#pragma once
// The repair verification scope: lets an interrupted repair continue where it stopped. It names
// one game folder and one exact set of expected files, carries the generation of this run of the
// repair, and collects the files whose verification finished within it. It lives as the
// `repair` member of the verification cache; there is at most one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "game_folder/expected_files.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

struct RepairScopeStart {
  std::string generation;
  bool resumed = false;
  // How saving a newly opened scope went. A scope that could not be saved still holds for the
  // rest of the run; only resuming it after the run is lost, so the repair goes on.
  Status saved;
};

// Keeps the run's scope when it has the same root, exactly the same expected files (hash and
// size) and the requested generation; otherwise opens a new scope with a fresh generation and
// nothing completed in the run's cache and saves the cache at once.
RepairScopeStart begin_repair_verification_scope(RunVerificationCache& cache,
                                                 const std::filesystem::path& game_folder,
                                                 const std::vector<ExpectedFile>& expected_files,
                                                 const std::optional<std::string>& requested_generation);

bool is_completed_in_repair_scope(const VerificationCache& cache, const std::string& key,
                                  std::string_view expected_hash, std::uint64_t size);

// Changes the loaded cache only; true when the key was newly added.
bool mark_completed_in_repair_scope(VerificationCache& cache, const std::string& key, std::string_view expected_hash,
                                    std::uint64_t size);

}  // namespace velmoran
