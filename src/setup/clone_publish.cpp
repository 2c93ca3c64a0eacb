#include "setup/clone_publish.hpp"

#include <utility>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "base/ascii_case.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "setup/setup_journal.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// The end of a told file of the copy pass, published or left for the download: its saving and
// publishing reports took the page's phase, which goes back to the copy.
void emit_file_done(const CloneContext& context, const CopiedFile& copied) {
  if (!copied.told) return;
  emit_setup_phase(context.app, "copying");
  emit_copy_progress(context, *copied.file, copied.at, copied.bytes);
}

}  // namespace

ClonePublisher::ClonePublisher(const CloneContext& context, SetupJournal& journal)
    : context_(context),
      journal_(journal),
      last_save_(context.app.now()),
      files_told_(context.app),
      worker_([this] { run(); }) {}

ClonePublisher::~ClonePublisher() {
  {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

Status ClonePublisher::hand_over(CopiedFile copied) {
  if (copied.bytes >= kCloneLargeFileBytes) {
    if (!pending_.empty()) {
      if (auto earlier = dispatch(std::exchange(pending_, {})); !earlier) return earlier;
      pending_bytes_ = 0;
    }
    Group alone;
    alone.push_back(std::move(copied));
    return dispatch(std::move(alone));
  }
  pending_bytes_ += copied.bytes;
  pending_.push_back(std::move(copied));
  if (pending_.size() < kCloneGroupFiles && pending_bytes_ < kCloneGroupBytes) return {};
  pending_bytes_ = 0;
  return dispatch(std::exchange(pending_, {}));
}

Status ClonePublisher::finish() {
  Status result;
  if (!pending_.empty()) result = dispatch(std::exchange(pending_, {}));
  pending_bytes_ = 0;
  {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    if (failure_ && result) result = fail(*failure_);
  }
  // The publishing thread is idle: its last group is this thread's to flush, and its records to
  // save, also after a failure.
  if (auto flushed = flush_if_due(/*now=*/true); !flushed && result) result = flushed;
  if (auto saved = save_journal_if_due(/*now=*/true); !saved && result) result = saved;
  // Only a shortcut for the check that follows: a copy not remembered is read again there.
  if (context_.verification_cache) {
    static_cast<void>(remember_written_files(context_.destination, on_disk_, *context_.verification_cache));
  }
  return result;
}

Status ClonePublisher::dispatch(Group group) {
  std::unique_lock<std::mutex> held(mutex_);
  wake_.wait(held, [&] { return !busy_; });
  // The group is dropped with its part files.
  if (failure_) return fail(*failure_);
  handed_ = std::move(group);
  busy_ = true;
  wake_.notify_all();
  return {};
}

void ClonePublisher::run() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    wake_.wait(held, [&] { return handed_.has_value() || stopping_; });
    if (!handed_) return;
    Group group = std::move(*handed_);
    handed_.reset();
    held.unlock();
    Status published = publish(group);
    // Part files that were not published go before the next group is taken.
    group.clear();
    held.lock();
    if (!published && !failure_) failure_ = published.error();
    busy_ = false;
    wake_.notify_all();
  }
}

Status ClonePublisher::publish(Group& group) {
  if (group.size() == 1 && group.front().bytes >= kCloneLargeFileBytes) return publish_large(group.front());
  return publish_small(group);
}

Status ClonePublisher::publish_large(CopiedFile& copied) {
  auto placed = place(copied, /*sync_now=*/true);
  if (!placed) return fail(placed.error());
  // The small files placed before it reach the disk too, so that its record is saved now.
  if (auto flushed = flush_if_due(/*now=*/true); !flushed) return flushed;
  move_on_disk();
  if (*placed) {
    if (auto saved = save_journal_if_due(/*now=*/true); !saved) return saved;
  }
  emit_file_done(context_, copied);
  return {};
}

Status ClonePublisher::publish_small(Group& group) {
  Status result;
  for (CopiedFile& copied : group) {
    auto placed = place(copied, /*sync_now=*/false);
    if (!placed) {
      result = fail(placed.error());
      break;
    }
    if (*placed) {
      if (unflushed_.size() == 0) unflushed_since_ = context_.app.now();
      unflushed_bytes_ += copied.bytes;
      // Its file is the group's now, which holds it open only where the flush needs it.
      if (auto taken = unflushed_.add(copied.part); !taken) {
        result = taken;
        break;
      }
    }
    emit_file_done(context_, copied);
  }
  if (!result) return result;
  if (auto flushed = flush_if_due(/*now=*/false); !flushed) return flushed;
  return save_journal_if_due(/*now=*/false);
}

Status ClonePublisher::flush_if_due(bool now) {
  if (unflushed_.size() == 0) return {};
  const bool due = now || unflushed_bytes_ >= kCloneGroupBytes || unflushed_.open_files() >= kCloneGroupFiles ||
                   context_.app.now() - unflushed_since_ >= kCloneJournalInterval;
  if (!due) return {};
  // One flush brings every file of the group and its new name to the disk.
  unflushed_bytes_ = 0;
  if (auto flushed = unflushed_.flush(); !flushed) {
    // Neither remembered nor saved: none of them is known to be on the disk.
    placed_.clear();
    return flushed;
  }
  flushed_ = true;
  move_on_disk();
  return {};
}

Result<bool> ClonePublisher::place(CopiedFile& copied, bool sync_now) {
  const CloneFile& file = *copied.file;
  // A file's saving and publishing are told by time, and the pass's last file always: its final
  // byte progress shows the whole copy done.
  copied.told = files_told_.due() || copied.at.last_of_pass();
  if (copied.told) report_progress(context_.reporter, "saving-copy", file.relative_path, 0, std::nullopt);
  if (sync_now) {
    if (auto flushed = copied.part.flush(); !flushed) return fail(flushed.error());
  }
  if (context_.flag.is_set()) return cancelled_failure();
  if (copied.bytes != file.size) return source_changed(file);
  auto after = read_source_modified(file.source_path);
  if (!after) return fail(after.error());
  if (*after != copied.snapshot) return source_changed(file);

  // A hosted non-stock file whose copy does not match the hosted hash is neither published nor
  // recorded: its part file goes and the file is left for the download.
  const auto hosted = context_.expected.find(file.key);
  const ExpectedFile* listed = hosted != context_.expected.end() ? &hosted->second : nullptr;
  if (listed && !classify_stock_file(listed->path.relative()) &&
      !equals_ignoring_ascii_case(copied.digest, listed->entry.hash)) {
    if (auto removed = copied.part.discard(); !removed) return fail(removed.error());
    return false;
  }
  if (context_.flag.is_set()) return cancelled_failure();
  if (copied.told) report_progress(context_.reporter, "publishing-copy", file.relative_path, 0, std::nullopt);
  // The folders on the way were judged when the part file was made inside them, and the move
  // stays inside that folder, onto the target's name there (a copy an earlier run left under
  // another letter case is replaced where it lies): only the target's own entry can have
  // changed since.
  if (auto safe = HeldFolders::check_entry_in(*copied.part.folder(), copied.target); !safe) return fail(safe.error());
  // A copy that matches its hosted hash is remembered as verified from what one handle held
  // across its move tells right before it and right after it, never from a later look by path.
  const bool to_remember = context_.verification_cache != nullptr && listed && copied.written &&
                           matches_listed_hash(copied.digest, listed->entry.hash);
  // A small file's part file is still open until it is handed to its group's flush, and that
  // handle is the one; a large file's was closed by its own flush, so its name is held for the
  // move.
  std::optional<platform::HeldFile> held;
  std::optional<platform::FileIdentity> before_move;
  std::optional<platform::FileIdentity> placed;
  if (to_remember) {
    if (!sync_now) {
      before_move = copied.part.identity();
    } else if (auto holding = copied.part.folder()->hold_file(copied.part.path().filename())) {
      held.emplace(std::move(*holding));
      before_move = held->identity_when_held();
    }
  }
  // A small file's new name reaches the disk with its group's flush.
  auto moved = copied.part.publish(copied.target, sync_now ? Flush::now : Flush::with_group, [&] {
    if (held) {
      placed = held->identity();
    } else if (before_move) {
      placed = copied.part.identity();
      // An open file never leaves its volume; wine no longer names it once the file was moved.
      if (placed) placed->volume = before_move->volume;
    }
  });
  if (!moved) return fail(moved.error());
  if (!sync_now) flushed_ = false;

  journal_.completed[file.key] = CompletedCopy{file.size, copied.snapshot, copied.digest};
  unsaved_ = true;
  if (to_remember) {
    placed_.push_back(WrittenFile{file.target_relative, listed->entry.hash, *copied.written, before_move, placed});
  }
  if (copied.told) report_progress(context_.reporter, "saving-copy", file.relative_path, 0, std::nullopt);
  return true;
}

void ClonePublisher::move_on_disk() {
  on_disk_.insert(on_disk_.end(), std::make_move_iterator(placed_.begin()), std::make_move_iterator(placed_.end()));
  placed_.clear();
}

Status ClonePublisher::save_journal_if_due(bool now) {
  // A record is saved only once its file is on the disk.
  if (!unsaved_ || !flushed_) return {};
  const auto at = context_.app.now();
  if (!now && at - last_save_ < kCloneJournalInterval) return {};
  if (auto saved = save_setup_journal(context_.destination, journal_); !saved) return saved;
  last_save_ = at;
  unsaved_ = false;
  return {};
}

}  // namespace velmoran
