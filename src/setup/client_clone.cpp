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
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "setup/clone_copy.hpp"
#include "setup/clone_paths.hpp"
#include "setup/clone_publish.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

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
  for (const fs::path& part : stale) {
    if (check_destination_path(destination, part)) static_cast<void>(platform::remove_file(part));
  }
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
      size = std::max(size, hosted->second.download.size);
    }
    auto sum = checked_add(total, size);
    if (!sum) return sum;
    total = *sum;
  }
  return total;
}

Status clone_client(const fs::path& source, const fs::path& destination, const ListDistributionResult& hosted,
                    std::string_view locale, App& app, const DownloadCancelFlag& flag) {
  const ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "preparing", source, 0, std::nullopt);
  if (auto valid = validate_clone_paths(source, destination); !valid) return valid;

  // The journal.
  SetupJournal journal;
  const fs::path journal_path = destination / kSetupJournalName;
  if (auto present = platform::read_path_metadata(journal_path); !present || present->kind == platform::PathKind::Missing) {
    // Without its record a destination is taken only when it holds nothing but the launcher's
    // own leftovers, the same rule as when the setup first opens it.
    auto occupied = holds_other_entries(destination);
    if (!occupied) return fail(occupied.error());
    if (*occupied) {
      return fail("The clone progress record is missing. Choose an empty destination to keep existing files safe.");
    }
    auto key = canonical_folder_key(source);
    if (!key) return fail(key.error());
    journal = new_setup_journal(kCloneMode, std::move(*key));
  } else {
    auto opened = open_setup_journal(destination, kCloneMode, source);
    if (!opened) return fail(opened.error());
    journal = std::move(*opened);
  }

  auto listed = list_clone_files(source, destination, hosted, locale, &reporter);
  if (!listed) return fail(listed.error());
  const std::vector<CloneFile>& files = *listed;
  auto expected_list = expected_client_files(hosted, locale);
  if (!expected_list) return fail(expected_list.error());
  ExpectedFileMap expected;
  for (ExpectedFile& file : *expected_list) {
    std::string key = ascii_lower(file.download.path);
    expected.insert_or_assign(std::move(key), std::move(file));
  }
  std::unordered_set<std::string> clone_keys;
  std::uint64_t verify_total = 0;
  for (const CloneFile& file : files) {
    clone_keys.insert(file.key);
    if (auto metadata = platform::read_path_metadata(file.target_path); metadata) {
      verify_total = saturating_add(verify_total, metadata->size);
    }
  }

  const CloneContext context{app, reporter, flag, destination, expected};
  CloneCopier copier(context);

  // Re-check what an earlier run left behind.
  emit_setup_phase(app, "verifying-copy");
  std::vector<const CloneFile*> copy_list;
  std::uint64_t verified = 0;
  std::uint64_t rehashed = 0;
  const std::uint64_t n = files.size();
  ByteProgress recheck(n, verify_total);
  for (std::uint64_t i = 0; i < n; ++i) {
    const CloneFile& file = files[i];
    if (flag.is_set()) return cancelled_failure();
    if (auto safe = check_destination_path(destination, file.target_path); !safe) return safe;
    const fs::path part_path = clone_part_path(file.target_path);
    if (auto safe = check_destination_path(destination, part_path); !safe) return safe;
    // A part file beside a listed target is what a stopped earlier run of this clone left.
    if (auto part = platform::read_path_metadata(part_path); part && part->kind != platform::PathKind::Missing) {
      if (auto removed = platform::remove_file(part_path); !removed) {
        return fail("Could not discard an interrupted copy of " + file.relative_path + ": " +
                    os_error_text(removed.error()));
      }
    }
    auto metadata = platform::read_path_metadata(file.target_path);
    const std::uint64_t existing_size = metadata ? metadata->size : 0;
    auto last_emit = app.now();
    const CopyPosition position{i + 1, verified, rehashed, &recheck};
    emit_pass_progress(app, file.relative_path, position, 0, existing_size, 0);
    const auto hosted_file = expected.find(file.key);
    const bool has_hosted_hash = hosted_file != expected.end();
    if (!metadata || metadata->kind != platform::PathKind::RegularFile) {
      verified = saturating_add(verified, existing_size);
      copy_list.push_back(&file);
      continue;
    }
    const bool recorded = journal_matches(journal, file);
    if (!recorded && !has_hosted_hash) {
      verified = saturating_add(verified, existing_size);
      copy_list.push_back(&file);
      continue;
    }
    auto digest = copier.rehash(file, position, existing_size, last_emit);
    if (!digest) return fail(digest.error());
    verified = saturating_add(verified, existing_size);
    rehashed = saturating_add(rehashed, existing_size);
    const bool kept = (recorded && *digest == journal.completed[file.key].target_hash) ||
                      (has_hosted_hash && equals_ignoring_ascii_case(*digest, hosted_file->second.download.hash));
    if (!kept) {
      copy_list.push_back(&file);
      continue;
    }
    auto modified = read_source_modified(file.source_path);
    if (!modified) return fail(modified.error());
    journal.completed[file.key] = CompletedCopy{file.size, std::move(*modified), std::move(*digest)};
  }

  discard_unlisted_part_files(destination, expected);

  // Hosted files the clone will not supply still need room for their download.
  auto inspection = inspect_client_folder(destination, hosted, /*new_client_folder=*/true, &reporter);
  if (!inspection) return fail(inspection.error());
  std::vector<FileToDownload> pending;
  for (const FileToDownload& file : inspection->repair_files) {
    if (!clone_keys.contains(ascii_lower(file.path))) pending.push_back(file);
  }
  std::vector<CloneFile> to_copy;
  for (const CloneFile* file : copy_list) to_copy.push_back(*file);
  auto clone_total = compute_clone_total(to_copy, expected);
  if (!clone_total) return fail(clone_total.error());
  auto download_space = compute_required_space(destination, pending);
  if (!download_space) return fail(download_space.error());
  auto required = checked_add(*clone_total, *download_space);
  if (!required) return fail(required.error());
  if (auto ok = report_progress_unless_cancelled(reporter, "preparing", destination, 0, std::nullopt); !ok) return ok;
  if (auto room = check_free_space_and_writable(destination, *required); !room) return room;
  if (auto saved = save_setup_journal(destination, journal); !saved) return saved;

  // The copy pass.
  std::uint64_t copy_total = 0;
  for (const CloneFile* file : copy_list) copy_total = saturating_add(copy_total, file->size);
  // Outlives the publisher, which tells the end of each file.
  ByteProgress copy_pass(copy_list.size(), copy_total);
  CopyPosition at{0, 0, 0, &copy_pass};
  emit_setup_phase(app, "copying");
  ClonePublisher publisher(context, journal);
  for (std::uint64_t i = 0; i < copy_list.size(); ++i) {
    at.index = i + 1;
    auto copied = copier.copy(*copy_list[i], at);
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
  if (auto published = publisher.finish(); !published) return published;
  return ensure_not_cancelled(flag);
}

}  // namespace velmoran
