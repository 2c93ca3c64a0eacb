#include "verification/repair_scope.hpp"

#include <cstdio>
#include <map>

#include "game_folder/path_keys.hpp"
#include "platform/random.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

std::string new_generation() {
  char text[33];
  const auto first = platform::next_random_u64();
  const auto second = platform::next_random_u64();
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return text;
}

// The stored hash against a listed one: trimmed, same length, ASCII case ignored; then the size.
bool same_expected(const ExpectedHashAndSize& stored, std::string_view expected_hash, std::uint64_t size) {
  return matches_listed_hash(stored.first, expected_hash) && stored.second == size;
}

}  // namespace

Result<RepairScopeStart> begin_repair_verification_scope(const std::filesystem::path& cache_path,
                                                         const std::filesystem::path& game_folder,
                                                         const std::vector<ExpectedFile>& expected_files,
                                                         const std::optional<std::string>& requested_generation) {
  const std::filesystem::path resolved = resolve_cache_root(game_folder);
  const std::string root = normalize_folder_key(resolved);

  std::map<std::string, ExpectedHashAndSize> expected;
  for (const auto& file : expected_files) {
    expected.insert_or_assign(verification_cache_key(resolved, file.path.relative()),
                              ExpectedHashAndSize{stored_hash_form(file.entry.hash), file.entry.size});
  }

  VerificationCache cache = load_verification_cache(cache_path);
  if (cache.repair && cache.repair->root == root && cache.repair->expected == expected && requested_generation &&
      !requested_generation->empty() && *requested_generation == cache.repair->generation) {
    return RepairScopeStart{cache.repair->generation, true};
  }

  RepairVerificationScope scope;
  scope.root = root;
  scope.generation = new_generation();
  scope.expected = std::move(expected);
  cache.repair = std::move(scope);
  if (auto saved = save_verification_cache(cache_path, cache); !saved) return fail(saved.error());
  return RepairScopeStart{cache.repair->generation, false};
}

bool is_completed_in_repair_scope(const VerificationCache& cache, const std::string& key,
                                  std::string_view expected_hash, std::uint64_t size) {
  if (!cache.repair || cache.repair->completed.empty()) return false;
  if (!cache.repair->completed.contains(key)) return false;
  const auto found = cache.repair->expected.find(key);
  if (found == cache.repair->expected.end()) return false;
  return same_expected(found->second, expected_hash, size);
}

bool mark_completed_in_repair_scope(VerificationCache& cache, const std::string& key, std::string_view expected_hash,
                                    std::uint64_t size) {
  if (!cache.repair || cache.repair->expected.empty()) return false;
  const auto found = cache.repair->expected.find(key);
  if (found == cache.repair->expected.end()) return false;
  if (!same_expected(found->second, expected_hash, size)) return false;
  return cache.repair->completed.insert(key).second;
}

}  // namespace velmoran
