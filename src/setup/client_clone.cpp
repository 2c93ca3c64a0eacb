#include "setup/client_clone.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/ascii_case.hpp"
#include "base/saturating.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_space.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "setup/clone_copy.hpp"
#include "setup/clone_paths.hpp"
#include "setup/clone_publish.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return fail("The clone is too large.");
  return a + b;
}

// Removes the part files below the destination that no listed file owns any more: an earlier run
// stopped while copying a file that has since dropped out of the list. Links are not followed,
// and a part file the guard refuses or that cannot be removed stays; so does a listed file.
void discard_unlisted_part_files(const fs::path& destination, const ExpectedFileMap& expected) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_clone_part_name(it->path().filename())) continue;
    const auto relative = relative_below(destination, it->path());
    if (!relative || expected.contains(relative_path_key(*relative))) continue;
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() == fs::file_type::regular) stale.push_back(it->path());
  }
  HeldFolders held(destination);
  for (const fs::path& part : stale) {
    // Removed inside the folder the guard judged, never by the path again.
    if (auto safe = held.check(part); safe && safe->folder) static_cast<void>(safe->folder->remove(part.filename()));
  }
}

// Whether nothing lies in a folder (or the folder is not there), asked once per folder: the targets
// of such a folder and their part files are absent, so the re-check has nothing to query, guard or
// remove there, and the copy pass guards every path it writes. Every folder of a fresh clone is
// empty.
class EmptyFolders {
 public:
  bool holds_nothing(const fs::path& folder) {
    auto [verdict, fresh] = empty_.try_emplace(path_text(folder), false);
    if (fresh) {
      std::error_code ec;
      const fs::directory_iterator listing(folder, ec);
      verdict->second = ec ? platform::is_not_found_error(ec) : listing == fs::directory_iterator();
    }
    return verdict->second;
  }

 private:
  std::unordered_map<std::string, bool> empty_;
};

// The caller's cache, or one of the clone's own; none when the data folder is unknown.
RunVerificationCache* clone_cache(App& app, RunVerificationCache* shared, std::unique_ptr<RunVerificationCache>& own) {
  if (shared != nullptr) return shared;
  if (auto opened = open_run_verification_cache(app)) own = std::move(*opened);
  return own.get();
}

bool journal_matches(const SetupJournal& journal, const CloneFile& file) {
  const auto record = journal.completed.find(file.key);
  if (record == journal.completed.end() || record->second.source_size != file.size) return false;
  auto modified = read_source_modified(file.source_path);
  return modified && *modified == record->second.source_modified;
}

}  // namespace

Result<std::uint64_t> compute_clone_total(const std::vector<CloneFile>& copy_list, const ExpectedFileMap& expected) {
  std::uint64_t total = 0;
  for (const CloneFile& file : copy_list) {
    std::uint64_t size = file.size;
    if (const auto hosted = expected.find(file.key); hosted != expected.end()) {
      size = std::max(size, hosted->second.entry.size);
    }
    auto sum = checked_add(total, size);
    if (!sum) return sum;
    total = *sum;
  }
  return total;
}

namespace {

// One clone from the source into the destination, in the steps it takes: its journal, the
// re-check of what an earlier run left, the room for the rest, the copy pass and the finish.
class CloneRun {
 public:
  CloneRun(const fs::path& source, const fs::path& destination, const ListDistributionResult& hosted,
           std::string_view locale, App& app, const DownloadCancelFlag& flag, RunVerificationCache* cache)
      : source_(source),
        destination_(destination),
        hosted_(hosted),
        locale_(locale),
        app_(app),
        flag_(flag),
        reporter_(create_progress_reporter(app, flag)),
        context_{app, reporter_, flag, destination, expected_, clone_cache(app, cache, own_cache_)} {}

  Status run() {
    if (flag_.is_set()) return cancelled_failure();
    report_progress(reporter_, "preparing", source_, 0, std::nullopt);
    if (auto valid = validate_clone_paths(source_, destination_); !valid) return valid;
    if (auto opened = open_journal(); !opened) return opened;
    if (auto listed = list_files(); !listed) return listed;
    if (auto checked = recheck(); !checked) return checked;
    if (auto room = make_room(); !room) return room;
    if (auto copied = copy_pass(); !copied) return copied;
    return ensure_not_cancelled(flag_);
  }

 private:
  // The journal: the stored one, or a new one for a destination that holds nothing else.
  Status open_journal() {
    const fs::path journal_path = destination_ / kSetupJournalName;
    auto present = platform::read_path_metadata(journal_path);
    if (present && present->kind != platform::PathKind::Missing) {
      auto opened = open_setup_journal(destination_, kCloneMode, source_);
      if (!opened) return fail(opened.error());
      journal_ = std::move(*opened);
      return {};
    }
    // Without its record a destination is taken only when it holds nothing but the launcher's
    // own leftovers, the same rule as when the setup first opens it.
    auto occupied = holds_other_entries(destination_);
    if (!occupied) return fail(occupied.error());
    if (*occupied) {
      return fail("The clone progress record is missing. Choose an empty destination to keep existing files safe.");
    }
    auto key = canonical_folder_key(source_);
    if (!key) return fail(key.error());
    journal_ = new_setup_journal(kCloneMode, std::move(*key));
    return {};
  }

  // The files to copy and the hosted files they stand for.
  Status list_files() {
    auto listed = list_clone_files(source_, destination_, hosted_, locale_, &reporter_);
    if (!listed) return fail(listed.error());
    files_ = std::move(*listed);
    auto expected_list = expected_client_files(hosted_, locale_);
    if (!expected_list) return fail(expected_list.error());
    for (ExpectedFile& file : *expected_list) {
      std::string key = file.path.key();
      expected_.insert_or_assign(std::move(key), std::move(file));
    }
    return {};
  }

  // Re-checks what an earlier run left behind: a copy is kept only once it has been read again
  // and matches its record or the hosted hash; every other file goes to the copy list.
  Status recheck() {
    // One query of each target serves the pass's total and the file's own turn.
    std::vector<std::expected<platform::PathMetadata, int>> targets;
    targets.reserve(files_.size());
    std::vector<bool> absent;
    absent.reserve(files_.size());
    EmptyFolders empty;
    std::uint64_t verify_total = 0;
    for (const CloneFile& file : files_) {
      absent.push_back(empty.holds_nothing(file.target_path.parent_path()));
      targets.push_back(absent.back() ? platform::PathMetadata{} : platform::read_path_metadata(file.target_path));
      if (targets.back()) verify_total = saturating_add(verify_total, targets.back()->size);
    }
    emit_setup_phase(app_, "verifying-copy");
    ByteProgress pass(files_.size(), verify_total);
    PassPulse bytes_told(app_);
    CopyPosition at{0, 0, 0, &pass, &bytes_told};
    for (std::uint64_t i = 0; i < files_.size(); ++i) {
      at.index = i + 1;
      if (auto checked = recheck_file(files_[i], targets[i], absent[i], at); !checked) return checked;
    }
    discard_unlisted_part_files(destination_, expected_);
    return {};
  }

  Status recheck_file(const CloneFile& file, const std::expected<platform::PathMetadata, int>& metadata, bool absent,
                      CopyPosition& at) {
    if (flag_.is_set()) return cancelled_failure();
    // Each entry's report goes out by time; the last one always, so that the pass is seen whole.
    const bool told = at.bytes_told->due() || at.last_of_pass();
    if (absent) {
      if (told) emit_pass_progress(app_, file.relative_path, at, 0, 0, 0);
      copy_list_.push_back(&file);
      return {};
    }
    if (auto safe = recheck_held_.check(file.target_path); !safe) return fail(safe.error());
    // The part file lies in the folder the guard has just passed, and goes from there.
    const fs::path part_path = clone_part_path(file.target_path);
    auto place = recheck_held_.check(part_path);
    if (!place) return fail(place.error());
    // A part file beside a listed target is what a stopped earlier run of this clone left.
    if (auto removed = place->folder ? place->folder->remove(part_path.filename())
                                     : std::expected<void, int>(std::unexpected(platform::no_such_file_error()));
        !removed && !platform::is_not_found_error(removed.error())) {
      return fail("Could not discard an interrupted copy of " + file.relative_path + ": " +
                  os_error_text(removed.error()));
    }
    const std::uint64_t existing_size = metadata ? metadata->size : 0;
    if (told) emit_pass_progress(app_, file.relative_path, at, 0, existing_size, 0);
    const auto hosted_file = expected_.find(file.key);
    const bool has_hosted_hash = hosted_file != expected_.end();
    const bool recorded = metadata && metadata->kind == platform::PathKind::RegularFile && journal_matches(journal_, file);
    if (!metadata || metadata->kind != platform::PathKind::RegularFile || (!recorded && !has_hosted_hash)) {
      at.done_before = saturating_add(at.done_before, existing_size);
      copy_list_.push_back(&file);
      return {};
    }
    auto digest = copier_.rehash(file, at, existing_size);
    if (!digest) return fail(digest.error());
    at.done_before = saturating_add(at.done_before, existing_size);
    at.moved_before = saturating_add(at.moved_before, existing_size);
    const bool kept = (recorded && *digest == journal_.completed[file.key].target_hash) ||
                      (has_hosted_hash && equals_ignoring_ascii_case(*digest, hosted_file->second.entry.hash));
    if (!kept) {
      copy_list_.push_back(&file);
      return {};
    }
    auto modified = read_source_modified(file.source_path);
    if (!modified) return fail(modified.error());
    journal_.completed[file.key] = CompletedCopy{file.size, std::move(*modified), std::move(*digest)};
    return {};
  }

  // Room for the copy list and for the hosted files the clone will not supply; then the journal
  // with the copies the re-check kept.
  Status make_room() {
    std::unordered_set<std::string> clone_keys;
    for (const CloneFile& file : files_) clone_keys.insert(file.key);
    auto inspection = inspect_client_folder(destination_, hosted_, /*new_client_folder=*/true, &reporter_);
    if (!inspection) return fail(inspection.error());
    std::vector<CloneFile> to_copy;
    for (const CloneFile* file : copy_list_) to_copy.push_back(*file);
    auto clone_total = compute_clone_total(to_copy, expected_);
    if (!clone_total) return fail(clone_total.error());
    // Every pending file is an expected file of the same verified list, found in the map under its
    // file key with the path parsed when the map was made; a record the map lacks (a clone for a
    // locale other than the inspection's) is parsed from its text. A verified entry always has the
    // hash and section a HostedFile asks for, so the refusals stay those of the space count.
    std::vector<HostedFile> pending;
    for (const FileToDownload& file : inspection->repair_files) {
      const std::string key = ascii_lower(file.path);
      if (clone_keys.contains(key)) continue;
      const auto expected = expected_.find(key);
      auto hosted =
          expected != expected_.end() ? HostedFile::parse(file, expected->second.path) : HostedFile::parse(file);
      if (!hosted) return fail(hosted.error());
      pending.push_back(std::move(*hosted));
    }
    auto download_space = compute_required_space(destination_, pending);
    if (!download_space) return fail(download_space.error());
    auto required = checked_add(*clone_total, *download_space);
    if (!required) return fail(required.error());
    if (auto ok = report_progress_unless_cancelled(reporter_, "preparing", destination_, 0, std::nullopt); !ok) {
      return ok;
    }
    if (auto room = check_free_space_and_writable(destination_, *required); !room) return room;
    return save_setup_journal(destination_, journal_);
  }

  // Every file of the copy list copied, then published and recorded by the publisher while the
  // next one is copied.
  Status copy_pass() {
    std::uint64_t copy_total = 0;
    for (const CloneFile* file : copy_list_) copy_total = saturating_add(copy_total, file->size);
    // Outlives the publisher, which tells the end of each file.
    ByteProgress pass(copy_list_.size(), copy_total);
    PassPulse bytes_told(app_);
    CopyPosition at{0, 0, 0, &pass, &bytes_told};
    emit_setup_phase(app_, "copying");
    ClonePublisher publisher(context_, journal_);
    for (std::uint64_t i = 0; i < copy_list_.size(); ++i) {
      at.index = i + 1;
      auto copied = copier_.copy(*copy_list_[i], at);
      if (!copied) {
        // A file before this one may have failed first; its failure is the one to tell.
        if (auto earlier = publisher.finish(); !earlier) return earlier;
        return fail(copied.error());
      }
      at.done_before = saturating_add(at.done_before, copied->bytes);
      at.moved_before = at.done_before;
      if (auto handed = publisher.hand_over(std::move(*copied)); !handed) {
        static_cast<void>(publisher.finish());
        return handed;
      }
    }
    return publisher.finish();
  }

  const fs::path& source_;
  const fs::path& destination_;
  const ListDistributionResult& hosted_;
  std::string_view locale_;
  App& app_;
  const DownloadCancelFlag& flag_;
  const ProgressReporter reporter_;
  ExpectedFileMap expected_;
  std::unique_ptr<RunVerificationCache> own_cache_;
  const CloneContext context_;
  SetupJournal journal_;
  std::vector<CloneFile> files_;
  std::vector<const CloneFile*> copy_list_;
  CloneCopier copier_{context_};
  // The destination's folders the re-check pass has judged, held open for its removals.
  HeldFolders recheck_held_{destination_};
};

}  // namespace

Status clone_client(const fs::path& source, const fs::path& destination, const ListDistributionResult& hosted,
                    std::string_view locale, App& app, const DownloadCancelFlag& flag, RunVerificationCache* cache) {
  return CloneRun(source, destination, hosted, locale, app, flag, cache).run();
}

}  // namespace velmoran
