/*
 * Checks a file list against the game folder before anything is fetched for it, and adds up sizes
 * without overflow. Both prepare_download_list overloads run one template, which turns raw or
 * already checked entries into HostedFile values in list order, then looks at the space for those
 * not yet verified in place. Its steps share one HeldFolders, so the undo of an interrupted move,
 * the path checks and the space check work from the same judged folders. The first failure ends a
 * call with that failure. check_download_space does only the space part, and hosted_client_size
 * works from the hosted list alone.
 */
#include "downloads/download_list.hpp"

#include <limits>
#include <string>
#include <unordered_set>

#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_space.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/interrupted_moves.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/running_game.hpp"
#include "game_folder/working_names.hpp"
#include "verification/downloaded_files.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPhase = "preparing";

}  // namespace

std::string duplicate_download_message(const std::string& relative) {
  return "The download list contains " + relative + " more than once. Check the installation again.";
}

namespace {

// These two overload pairs are all that differs between the entry types. The path is readable
// before an entry is parsed, so progress can name a raw entry that is then refused.
const std::string& listed_path(const FileToDownload& entry) { return entry.path; }
const std::string& listed_path(const HostedFile& file) { return file.listed().path; }
// A raw entry is parsed in its turn, so its refusal comes after the entries before it.
Result<HostedFile> checked_file(const FileToDownload& entry) { return HostedFile::parse(entry); }
Result<HostedFile> checked_file(const HostedFile& file) { return file; }

template <class Entry>
Result<std::vector<HostedFile>> prepare_entries(const fs::path& game_folder, const std::vector<Entry>& files,
                                                RunVerificationCache& cache, const ProgressReporter& reporter,
                                                const ActivityNote& note) {
  if (auto idle = ensure_game_not_running(game_folder); !idle) return fail(idle.error());
  const DownloadCancelFlag& flag = reporter.cancel_flag();
  std::unordered_set<std::string> keys;
  std::vector<HostedFile> hosted;
  std::vector<std::string> relatives;
  hosted.reserve(files.size());
  relatives.reserve(files.size());
  const std::uint64_t total = files.size();
  // One guard for the whole list: each folder on the way is judged once, not once per path.
  HeldFolders held(game_folder);
  // A file that a killed earlier move left under two names, or an empty file it left under a
  // listed name, would be refused or taken for the file: undone before any path is judged.
  if (auto undone = undo_interrupted_move(held, note); !undone) return fail(undone.error());
  // `i` counts the entries already done: a list of three reports 0, 1 and 2 of 3 here, and 3 of 3
  // only after the space check has passed.
  for (std::uint64_t i = 0; i < total; ++i) {
    if (flag.is_set()) return cancelled_failure();
    report_progress(reporter, kPhase, utf8_path(listed_path(files[i])), i, total);
    auto file = checked_file(files[i]);
    if (!file) return fail(file.error());
    // insert gives false in `.second` when an earlier entry had the same key, so the later of the
    // two is the one named.
    if (!keys.insert(file->download_key()).second) return fail(duplicate_download_message(file->relative()));
    const fs::path destination = game_folder / utf8_path(file->relative());
    if (auto guarded = held.check(destination); !guarded) return fail(guarded.error());
    // The part file is written beside the destination before the move, so its path has to pass the
    // same check.
    if (auto guarded = held.check(part_path_for(destination)); !guarded) return fail(guarded.error());
    // The path is copied before the next line moves `*file` away; swapping the two would read a
    // moved-from value.
    relatives.push_back(file->relative());
    hosted.push_back(std::move(*file));
  }
  // An entry whose destination is another entry's part file would be taken for that part file.
  if (auto own = check_no_working_names(relatives); !own) return fail(own.error());
  const auto pending = files_not_verified_in_place(game_folder, hosted, cache);
  // With every file verified in place there is nothing to write, so neither free space nor a
  // writable folder is asked for. check_download_space does ask, even for 0 bytes.
  if (!pending.empty()) {
    auto required = compute_required_space(held, game_folder, pending);
    if (!required) return fail(required.error());
    if (auto room = check_free_space_and_writable(held, game_folder, *required); !room) return fail(room.error());
  }
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, kPhase, game_folder, total, total);
  return hosted;
}

}  // namespace

Result<std::vector<HostedFile>> prepare_download_list(const fs::path& game_folder,
                                                     const std::vector<FileToDownload>& files,
                                                     RunVerificationCache& cache, const ProgressReporter& reporter,
                                                     const ActivityNote& note) {
  return prepare_entries(game_folder, files, cache, reporter, note);
}

Result<std::vector<HostedFile>> prepare_download_list(const fs::path& game_folder, const std::vector<HostedFile>& files,
                                                     RunVerificationCache& cache, const ProgressReporter& reporter,
                                                     const ActivityNote& note) {
  return prepare_entries(game_folder, files, cache, reporter, note);
}

Status check_download_space(const fs::path& game_folder, const std::vector<HostedFile>& files,
                            RunVerificationCache& cache, const ProgressReporter& reporter) {
  const DownloadCancelFlag& flag = reporter.cancel_flag();
  std::uint64_t required = 0;
  const std::uint64_t total = files.size();
  HeldFolders held(game_folder);
  PathSpellings spellings;
  for (std::uint64_t i = 0; i < total; ++i) {
    const HostedFile& file = files[i];
    if (flag.is_set()) return cancelled_failure();
    report_progress(reporter, kPhase, utf8_path(listed_path(file)), i, total);
    // A verified file adds nothing to the sum.
    if (is_verified_in_place(game_folder, file, cache, held, spellings)) continue;
    // The need is computed for a list of one, so a cancel is noticed and progress reported between
    // files.
    auto need = compute_required_space(held, game_folder, std::vector<HostedFile>{file});
    if (!need) return fail(need.error());
    // Compared by subtraction, since the sum itself could wrap. With `required` 10 below the
    // maximum, a need of 10 still fits and 11 is refused.
    if (*need > std::numeric_limits<std::uint64_t>::max() - required) {
      return fail("The required installation size is too large.");
    }
    required += *need;
  }
  if (auto room = check_free_space_and_writable(held, game_folder, required); !room) return room;
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, kPhase, game_folder, total, total);
  return {};
}

// Sizes come from the list's entries, with no look at what is already installed. The flag is
// tested before each one, so a cancel gives a failure, not a partial total.
Result<std::uint64_t> hosted_client_size(const ListDistributionResult& hosted_list, const DownloadCancelFlag& flag) {
  auto expected = expected_client_files(hosted_list, "enUS");
  if (!expected) return fail(expected.error());
  std::uint64_t total = 0;
  for (const auto& file : *expected) {
    if (flag.is_set()) return cancelled_failure();
    if (file.entry.size > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail("The hosted client size is too large.");
    }
    total += file.entry.size;
  }
  return total;
}

}  // namespace velmoran
