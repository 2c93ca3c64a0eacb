#include "verification/downloaded_files.hpp"

#include <cerrno>

#include "game_folder/destination_guard.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "base/encoding.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// `key_folder` is resolve_cache_root(game_folder), worked out once per list: resolving it and
// folding its case for the key are not cheap.
bool verified_in_place(const fs::path& game_folder, const fs::path& key_folder, const FileToDownload& entry,
                       const VerificationCache& cache) {
  const std::string_view listed_hash = trim_unicode_space(entry.hash);
  if (!is_sha256_hex(listed_hash)) return false;
  auto relative = normalize_manifest_path(entry.path);
  if (!relative) return false;
  // Under another letter case it is still the listed file, and is taken where it lies.
  const fs::path destination = locate_listed_path(game_folder, *relative);
  if (!check_destination_path(game_folder, destination)) return false;
  const auto fingerprint = read_file_fingerprint(destination);
  if (!fingerprint || fingerprint->size != entry.size) return false;
  const std::string key = verification_cache_key(key_folder, *relative);
  const auto* hit = lookup_cached_verification(cache, key, entry.hash, fingerprint);
  return hit != nullptr && matches_listed_hash(hit->actual_hash, entry.hash);
}

}  // namespace

bool is_verified_in_place(const fs::path& game_folder, const FileToDownload& entry, const fs::path& cache_path) {
  return is_verified_in_place(game_folder, entry, load_verification_cache(cache_path));
}

bool is_verified_in_place(const fs::path& game_folder, const FileToDownload& entry, const VerificationCache& cache) {
  return verified_in_place(game_folder, resolve_cache_root(game_folder), entry, cache);
}

std::vector<FileToDownload> files_not_verified_in_place(const fs::path& game_folder,
                                                        const std::vector<FileToDownload>& entries,
                                                        const fs::path& cache_path) {
  // One load for the whole list: the cache holds every file ever checked and is parsed whole.
  const VerificationCache cache = load_verification_cache(cache_path);
  const fs::path key_folder = resolve_cache_root(game_folder);
  std::vector<FileToDownload> remaining;
  for (const auto& entry : entries) {
    if (!verified_in_place(game_folder, key_folder, entry, cache)) remaining.push_back(entry);
  }
  return remaining;
}

Result<DownloadedFileCheck> check_downloaded_file(App& app, const fs::path& part_path,
                                                  const std::string& displayed_path,
                                                  const std::optional<std::string>& operation_id,
                                                  const DownloadCancelFlag& flag) {
  if (flag.is_set()) return cancelled_failure();
  const auto before = read_file_fingerprint(part_path);
  if (!before) return fail("Could not inspect the downloaded file " + path_text(part_path) + " before verification.");
  const auto metadata = platform::read_path_metadata(part_path);
  if (!metadata || metadata->kind == platform::PathKind::Missing) {
    return fail("Could not inspect the downloaded file " + path_text(part_path) + ": " +
                os_error_text(metadata ? platform::no_such_file_error() : metadata.error()));
  }

  SingleFileProgress progress;
  progress.app = &app;
  progress.operation_id = operation_id;
  progress.displayed_path = displayed_path;
  progress.total_size = metadata->size;
  progress.start = app.now();
  std::uint64_t bytes = 0;
  SteadyClock::time_point last_emit = progress.start;

  emit_verification_progress(progress, 0, false);
  auto digest = hash_file_with_progress(part_path, flag, progress, bytes, last_emit);
  if (!digest) return fail(digest.error());
  const auto after = read_file_fingerprint(part_path);
  if (!after || !(*after == *before)) {
    return fail("The downloaded file " + displayed_path + " changed while it was being verified. Retry this file.");
  }
  emit_verification_progress(progress, bytes, true);
  return DownloadedFileCheck{std::move(*digest), *before};
}

Status record_installed_download(const fs::path& game_folder, const FileToDownload& entry,
                                 const FileFingerprint& verified, const fs::path& cache_path) {
  auto relative = normalize_manifest_path(entry.path);
  if (!relative) return fail(relative.error());
  const fs::path destination = game_folder / utf8_path(*relative);
  if (auto guarded = check_destination_path(game_folder, destination); !guarded) return guarded;
  const auto installed = read_file_fingerprint(destination);
  if (!installed) {
    return fail("Could not inspect the verified download " + path_text(destination) + " after installation.");
  }
  // The change time moves with the rename itself, so it cannot tell the verified file apart.
  const bool same_file = is_sha256_hex(trim_unicode_space(entry.hash)) && installed->size == entry.size &&
                         installed->size == verified.size && installed->modified_nanos == verified.modified_nanos &&
                         installed->created_nanos == verified.created_nanos && installed->identity &&
                         verified.identity && *installed->identity == *verified.identity;
  if (!same_file) {
    return fail("The installed file " + entry.path + " changed after download verification. Retry this file.");
  }

  VerificationCache cache = load_verification_cache(cache_path);
  const std::string key = verification_cache_key(resolve_cache_root(game_folder), *relative);
  cache.files.insert_or_assign(key, CachedVerification{stored_hash_form(entry.hash), stored_hash_form(entry.hash),
                                                       *installed});
  mark_completed_in_repair_scope(cache, key, entry.hash, entry.size);
  if (auto saved = save_verification_cache(cache_path, cache); !saved) {
    return fail(prefixed(entry.path + " was installed, but its completion could not be remembered. ", std::move(saved.error())));
  }
  return {};
}

}  // namespace velmoran
