/*
 * Keeps track of which files an interrupted repair has already verified, inside the run's
 * verification cache. Opening a scope either keeps the stored one, completions included, or
 * replaces it with an empty one under a new generation. The other two functions then query and
 * extend the completed set, and both answer false unless the file's hash and size agree with what
 * the scope expects.
 */
#include "verification/repair_scope.hpp"

#include <cstdio>
#include <map>

#include "game_folder/path_keys.hpp"
#include "platform/random.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

// Zero padding fixes the length at 32 digits plus the terminator, which fills the 33 bytes: the
// values 1 and 255 give 0000000000000001 followed by 00000000000000ff.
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

RepairScopeStart begin_repair_verification_scope(RunVerificationCache& cache, const std::filesystem::path& game_folder,
                                                 const std::vector<ExpectedFile>& expected_files,
                                                 const std::optional<std::string>& requested_generation) {
  // Resolved as RunVerificationCache::key does it, so that the keys built here equal the ones it
  // builds for the same files.
  const std::filesystem::path resolved = resolve_cache_root(game_folder);
  const std::string root = normalize_folder_key(resolved);

  std::map<std::string, ExpectedHashAndSize> expected;
  for (const auto& file : expected_files) {
    // The hash goes in trimmed and lower-cased, so a list that differs only in case or outer
    // spaces still compares equal below. If two entries share a key, the later one wins.
    expected.insert_or_assign(verification_cache_key(resolved, file.path.relative()),
                              ExpectedHashAndSize{stored_hash_form(file.entry.hash), file.entry.size});
  }

  const auto& stored = cache.cache().repair;
  // The maps must match entirely: one file added, dropped or changed among 1000 opens a new scope
  // and loses the other completions. An empty generation does not count as a request.
  if (stored && stored->root == root && stored->expected == expected && requested_generation &&
      !requested_generation->empty() && *requested_generation == stored->generation) {
    return RepairScopeStart{stored->generation, true, {}};
  }

  RepairVerificationScope scope;
  scope.root = root;
  scope.generation = new_generation();
  scope.expected = std::move(expected);
  std::string generation = scope.generation;
  // Replaces the old scope whole, so its completed files go with it.
  cache.edit().repair = std::move(scope);
  // Saved at once rather than when the run's next save is due: the progress record written next
  // names this generation, and a run cut short must find it on disk to resume it.
  Status saved = cache.changed();
  // The first call may already have saved, in which case this one finds nothing pending and
  // succeeds. It is skipped after a failure, since its success would hide the error.
  if (saved) saved = cache.save_pending();
  return RepairScopeStart{std::move(generation), false, std::move(saved)};
}

bool is_completed_in_repair_scope(const VerificationCache& cache, const std::string& key,
                                  std::string_view expected_hash, std::uint64_t size) {
  if (!cache.repair || cache.repair->completed.empty()) return false;
  if (!cache.repair->completed.contains(key)) return false;
  const auto found = cache.repair->expected.find(key);
  // Marking adds only expected keys, but a scope loaded from disk may hold a completed key without
  // an expectation; such a key does not count.
  if (found == cache.repair->expected.end()) return false;
  return same_expected(found->second, expected_hash, size);
}

bool mark_completed_in_repair_scope(VerificationCache& cache, const std::string& key, std::string_view expected_hash,
                                    std::uint64_t size) {
  if (!cache.repair || cache.repair->expected.empty()) return false;
  const auto found = cache.repair->expected.find(key);
  if (found == cache.repair->expected.end()) return false;
  if (!same_expected(found->second, expected_hash, size)) return false;
  // Marking the same key twice gives true, then false.
  return cache.repair->completed.insert(key).second;
}

}  // namespace velmoran
