#include "verification/downloaded_files.hpp"

#include <cerrno>

#include "game_folder/destination_guard.hpp"
#include "game_folder/hosted_file.hpp"
#include "game_folder/path_spelling.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// The file right after its move is the verified one: same file, size and times. The change time
// moves with the move itself, so it cannot tell the verified file apart.
bool is_verified_file(const FileFingerprint& installed, const FileFingerprint& verified, std::uint64_t size) {
  return installed.size == size && installed.size == verified.size &&
         installed.modified_nanos == verified.modified_nanos && installed.created_nanos == verified.created_nanos &&
         installed.identity && verified.identity && *installed.identity == *verified.identity;
}

bool verified_in_place(const fs::path& game_folder, const HostedFile& file, RunVerificationCache& cache,
                       HeldFolders& held, PathSpellings& spellings) {
  // A file without a record is not in place whatever the disk holds: the disk need not be asked
  // (a file still to download would otherwise cost a listing of its folder, to look for it under
  // another letter case).
  const std::string key = cache.key(game_folder, file.relative());
  if (cache.find(key) == nullptr) return false;
  // Under another letter case it is still the listed file, and is taken where it lies.
  const fs::path destination = locate_listed_path(game_folder, file.relative(), spellings);
  if (!held.check(destination)) return false;
  const auto fingerprint = read_file_fingerprint(destination);
  if (!fingerprint || fingerprint->size != file.size()) return false;
  const auto* hit = lookup_cached_verification(cache, key, file.digest(), fingerprint);
  return hit != nullptr && matches_listed_hash(hit->actual_hash, file.digest());
}

}  // namespace

bool is_verified_in_place(const fs::path& game_folder, const HostedFile& file, RunVerificationCache& cache) {
  HeldFolders held(game_folder);
  PathSpellings spellings;
  return verified_in_place(game_folder, file, cache, held, spellings);
}

bool is_verified_in_place(const fs::path& game_folder, const HostedFile& file, RunVerificationCache& cache,
                          HeldFolders& held, PathSpellings& spellings) {
  return verified_in_place(game_folder, file, cache, held, spellings);
}

bool is_verified_in_place(const fs::path& game_folder, const FileToDownload& entry, RunVerificationCache& cache) {
  // An entry that does not pass the checks of a download list is never taken as in place.
  auto file = HostedFile::parse(entry);
  return file && is_verified_in_place(game_folder, *file, cache);
}

std::vector<FileToDownload> files_not_verified_in_place(const fs::path& game_folder,
                                                        const std::vector<FileToDownload>& entries,
                                                        RunVerificationCache& cache) {
  std::vector<FileToDownload> remaining;
  HeldFolders held(game_folder);
  PathSpellings spellings;
  for (const auto& entry : entries) {
    auto file = HostedFile::parse(entry);
    if (!file || !verified_in_place(game_folder, *file, cache, held, spellings)) remaining.push_back(entry);
  }
  return remaining;
}

std::vector<HostedFile> files_not_verified_in_place(const fs::path& game_folder, const std::vector<HostedFile>& files,
                                                    RunVerificationCache& cache) {
  std::vector<HostedFile> remaining;
  HeldFolders held(game_folder);
  PathSpellings spellings;
  for (const auto& file : files) {
    if (!verified_in_place(game_folder, file, cache, held, spellings)) remaining.push_back(file);
  }
  return remaining;
}

Result<DownloadedFileCheck> check_downloaded_file(App& app, const platform::OpenFolder& folder,
                                                  const fs::path& part_path, const std::string& displayed_path,
                                                  const std::optional<std::string>& operation_id,
                                                  const DownloadCancelFlag& flag) {
  if (flag.is_set()) return cancelled_failure();
  // The bytes hashed are those of the file the folder holds under its name: a path walked again
  // may lead elsewhere once a folder on the way was moved.
  auto opened = folder.open_read(part_path.filename());
  if (!opened) {
    if (platform::is_not_found_error(opened.error())) {
      return fail("Could not inspect the downloaded file " + path_text(part_path) + " before verification.");
    }
    // A folder that no longer lies where it was found refuses every later attempt as well.
    const FailureKind kind = opened.error() == platform::kFolderMoved ? FailureKind::end_run : FailureKind::other;
    return fail(kind, "Could not inspect the downloaded file " + path_text(part_path) + ": " +
                          platform::file_error_text(opened.error()));
  }
  const auto before = file_fingerprint(opened->identity());
  if (!before) return fail("Could not inspect the downloaded file " + path_text(part_path) + " before verification.");

  SingleFileProgress progress;
  progress.app = &app;
  progress.operation_id = operation_id;
  progress.displayed_path = displayed_path;
  progress.total_size = before->size;
  progress.start = app.now();
  std::uint64_t bytes = 0;
  SteadyClock::time_point last_emit = progress.start;

  emit_verification_progress(progress, 0, false);
  auto digest = hash_file_with_progress(std::move(*opened), part_path, flag, progress, bytes, last_emit);
  if (!digest) return fail(digest.error());
  const auto after = file_fingerprint(folder.file_identity(part_path.filename()));
  if (!after || !(*after == *before)) {
    return fail("The downloaded file " + displayed_path + " changed while it was being verified. Retry this file.");
  }
  emit_verification_progress(progress, bytes, true);
  return DownloadedFileCheck{std::move(*digest), *before};
}

Status remember_written_files(const fs::path& game_folder, const std::vector<WrittenFile>& files,
                              RunVerificationCache& cache) {
  if (files.empty()) return {};
  for (const WrittenFile& file : files) {
    const auto written = file_fingerprint(file.written);
    const auto before_move = file_fingerprint(file.before_move);
    const auto placed = file_fingerprint(file.placed);
    // Until the move nothing of the file may differ; across it, all but the change time.
    if (!written || !before_move || !(*before_move == *written) || !placed ||
        !is_verified_file(*placed, *written, written->size)) {
      continue;
    }
    const std::string stored = stored_hash_form(file.digest);
    cache.edit().files.insert_or_assign(cache.key(game_folder, file.relative),
                                        CachedVerification{stored, stored, *placed});
    static_cast<void>(cache.changed());
  }
  return cache.save_pending();
}

std::string unremembered_download_prefix(const std::string& listed_path) {
  return listed_path + " was installed, but its completion could not be remembered. ";
}

bool restamped_by_move(const FileFingerprint& installed, const FileFingerprint& verified) {
  FileFingerprint stamped = installed;
  stamped.modified_nanos = verified.modified_nanos;
  return installed.modified_nanos != verified.modified_nanos && is_verified_file(stamped, verified, verified.size);
}

Status record_installed_download(const fs::path& game_folder, const HostedFile& file, const fs::path& destination,
                                 const FileFingerprint& verified, const std::optional<FileFingerprint>& installed,
                                 RunVerificationCache& cache, const DownloadedFileCheck* rehashed) {
  const FileToDownload& entry = file.listed();
  if (!installed) {
    return fail("Could not inspect the verified download " + path_text(destination) + " after installation.");
  }
  const FileFingerprint* placed = &*installed;
  if (!is_verified_file(*installed, verified, file.size())) {
    // Restamped by its move, it is the verified file when its bytes, hashed once more, still are
    // the listed ones and it is still the file the move placed.
    const bool rehashed_as_listed = rehashed != nullptr && restamped_by_move(*installed, verified) &&
                                    matches_listed_hash(rehashed->digest, file.digest()) &&
                                    is_verified_file(rehashed->fingerprint, *installed, file.size());
    if (!rehashed_as_listed) {
      return fail("The installed file " + entry.path + " changed after download verification. Retry this file.");
    }
    placed = &rehashed->fingerprint;
  }

  // The file is in place with this hash: only now may a record of it reach the disk.
  const std::string key = cache.key(game_folder, file.relative());
  const std::string stored = stored_hash_form(file.digest());
  VerificationCache& records = cache.edit();
  records.files.insert_or_assign(key, CachedVerification{stored, stored, *placed});
  mark_completed_in_repair_scope(records, key, file.digest(), file.size());
  if (auto saved = cache.changed(); !saved) {
    return fail(prefixed(unremembered_download_prefix(entry.path), std::move(saved.error())));
  }
  return {};
}

}  // namespace velmoran
