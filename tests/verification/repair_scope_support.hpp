#pragma once
// A repair scope opened as a repair check opens it, in a run's copy of the cache file, for tests
// that need one on disk before the step they look at.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran::testing {

inline RepairScopeStart open_repair_scope(const std::filesystem::path& cache_path, const std::filesystem::path& game,
                                          const std::vector<ExpectedFile>& files,
                                          const std::optional<std::string>& generation = std::nullopt) {
  RunVerificationCache cache(cache_path);
  return begin_repair_verification_scope(cache, game, files, generation);
}

}  // namespace velmoran::testing
