#pragma once
// Ties downloads to the verification cache: a file already in place and verified is not fetched
// again, every fetched file is hashed once and must stay untouched until it is published, and a
// published file is remembered as verified.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/hosted_file.hpp"
#include "game_folder/path_spelling.hpp"
#include "platform/file_identity.hpp"
#include "records/records.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

// Present at its destination with the listed size and a remembered matching digest for an
// unchanged fingerprint. Anything that cannot be read or checked counts as not verified, and so
// does a raw entry that HostedFile::parse refuses. The run's cache holds what earlier files of
// the same run recorded.
bool is_verified_in_place(const std::filesystem::path& game_folder, const HostedFile& file,
                          RunVerificationCache& cache);
bool is_verified_in_place(const std::filesystem::path& game_folder, const FileToDownload& entry,
                          RunVerificationCache& cache);
// The same within a pass over many files, which keeps for all of them the folders the guard
// judged (held open) and the listings of folders where a file may lie under another letter case:
// each folder is then opened and listed once for the pass, not once for each of its files.
bool is_verified_in_place(const std::filesystem::path& game_folder, const HostedFile& file,
                          RunVerificationCache& cache, HeldFolders& held, PathSpellings& spellings);

// Copies of the entries that is_verified_in_place does not accept, in list order.
std::vector<HostedFile> files_not_verified_in_place(const std::filesystem::path& game_folder,
                                                    const std::vector<HostedFile>& files,
                                                    RunVerificationCache& cache);
std::vector<FileToDownload> files_not_verified_in_place(const std::filesystem::path& game_folder,
                                                        const std::vector<FileToDownload>& entries,
                                                        RunVerificationCache& cache);

struct DownloadedFileCheck {
  std::string digest;
  // The part file's fingerprint before hashing, equal to the one after.
  FileFingerprint fingerprint;
};

// The SHA-256 of a finished part file with `verification-progress` events; refused when the file
// changed while it was hashed. The file is read through `folder`, which holds it, never by its
// path again. Runs on the blocking pool.
Result<DownloadedFileCheck> check_downloaded_file(App& app, const platform::OpenFolder& folder,
                                                  const std::filesystem::path& part_path,
                                                  const std::string& displayed_path,
                                                  const std::optional<std::string>& operation_id,
                                                  const DownloadCancelFlag& flag);

// Whether the file right after its move differs from the verified part file in its modification
// time alone: the same file (as the handle held across the move tells), of the same size and
// creation time. FAT through fusefat stamps a file with the time of its rename. Such a file is
// hashed once more where it lies (check_downloaded_file of the destination) before it is
// recorded: its bytes, not its times, then tell that it is the verified file.
bool restamped_by_move(const FileFingerprint& installed, const FileFingerprint& verified);

// After a verified file was moved onto its destination: checks that the installed file is still
// the verified one and records it in the run's cache and in the repair scope; the cache reaches
// its file when its next save is due (the failure of that save is this call's). `installed` is
// what the moved file was right after its move, asked through the handle the publish held across
// it (none when it could not be asked); the placed file is never looked up again by its path,
// where another file may stand by now, except by `rehashed`: for a file restamped by its move,
// the check of its bytes hashed once more where it lies, which holds it to the listed hash and to
// what `installed` tells, and whose fingerprint is recorded. `destination` only names the file in
// messages.
Status record_installed_download(const std::filesystem::path& game_folder, const HostedFile& file,
                                 const std::filesystem::path& destination, const FileFingerprint& verified,
                                 const std::optional<FileFingerprint>& installed, RunVerificationCache& cache,
                                 const DownloadedFileCheck* rehashed = nullptr);

// What the failure of a save after `listed_path` was installed and recorded begins with.
std::string unremembered_download_prefix(const std::string& listed_path);

// A file whose bytes were hashed as they were written, then moved into place: its normalised
// listed path, the hosted hash those bytes matched, and what the written file was right after
// its last byte was hashed, right before its move and right after it, the last two through one
// handle held across the move.
struct WrittenFile {
  std::string relative;
  std::string digest;
  platform::FileIdentity written;
  std::optional<platform::FileIdentity> before_move;
  std::optional<platform::FileIdentity> placed;
};

// Once the files are in place under `game_folder` (their listed spelling) and on the disk:
// records each one that stayed the very file written until its move, with the same bytes and
// times, as verified with its digest and the fingerprint it had right after the move, so that the
// check after a setup does not read it again; a change after the move shows in that fingerprint.
// Any other is left out, for that check to read. Saved at once with everything else pending.
Status remember_written_files(const std::filesystem::path& game_folder, const std::vector<WrittenFile>& files,
                              RunVerificationCache& cache);

}  // namespace velmoran
