#pragma once
// verified-file-hashes-v1.json: for every game file ever checked, the digest found and the
// file's fingerprint at that moment, so that an unchanged file need not be read again. One file
// serves every game folder; each key carries its folder. No cache object outlives an operation:
// each user loads the file, changes its private copy and saves the whole copy back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kVerificationCacheFileName = "verified-file-hashes-v1.json";
inline constexpr std::uint32_t kVerificationCacheVersion = 1;

// The folder whose text forms the folder part of the keys: the folder's final path with links
// resolved, or the folder exactly as given when that cannot be found out. Never fails.
std::filesystem::path resolve_cache_root(const std::filesystem::path& folder);

// "{folder key}|{relative path key}".
std::string verification_cache_key(const std::filesystem::path& folder, const std::filesystem::path& relative);

// A missing, unreadable, malformed or other-version file gives the empty cache (version 1).
VerificationCache load_verification_cache(const std::filesystem::path& cache_path);

// Replaces the whole file through a flushed temporary file beside it.
// "The verification cache has no parent directory."; "Could not save verified file results to {}: {}".
Status save_verification_cache(const std::filesystem::path& cache_path, const VerificationCache& cache);

// The entry under `key` when its fingerprint equals the current one, its expected hash matches
// `expected_hash` and its actual hash is 64 hexadecimal digits. Whether it counts as a verified
// match is the caller's decision.
const CachedVerification* lookup_cached_verification(const VerificationCache& cache, const std::string& key,
                                                     std::string_view expected_hash,
                                                     const std::optional<FileFingerprint>& current);

// The listed hash as stored: Unicode white space trimmed at both ends, ASCII letters lower-cased.
std::string stored_hash_form(std::string_view listed_hash);

// Same length as the trimmed listed hash and equal to it ignoring ASCII case.
bool matches_listed_hash(std::string_view text, std::string_view listed_hash);

}  // namespace velmoran
