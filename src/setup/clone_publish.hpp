#pragma once
// The publishing side of a clone: each copied file is checked, moved into place and recorded in
// the setup journal on one long-lived thread while the next files are copied. Small files are
// handed over in batches and reach the disk in groups with one flush, about one a second; a
// large file is flushed and recorded alone. The journal is saved after every large file,
// otherwise at most about once a second, and always before the clone returns, and only with
// records whose files reached the disk, so a stopped clone loses only files that its next run's
// re-check finds in place and keeps, or copies again.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "verification/downloaded_files.hpp"
#include "records/records.hpp"
#include "setup/clone_copy.hpp"

namespace velmoran {

// A file of at least one copy piece is flushed and recorded on its own.
inline constexpr std::uint64_t kCloneLargeFileBytes = kCopyPieceBytes;
// A batch of small files handed to the publisher ends at this many files or bytes; its part files
// stay open until each is moved into place.
inline constexpr std::size_t kCloneGroupFiles = 256;
inline constexpr std::uint64_t kCloneGroupBytes = 64ULL << 20;
// The small files placed since the last flush reach the disk together once this long has passed
// since the first of them was placed, once they hold kCloneGroupBytes, once kCloneGroupFiles of
// them are still held open for the flush (where the system flushes a file at a time), before a
// large file's record is saved, and before the clone returns. The journal is saved at most this
// often too.
inline constexpr std::chrono::seconds kCloneJournalInterval{1};

class ClonePublisher {
 public:
  ClonePublisher(const CloneContext& context, SetupJournal& journal);
  // However the clone ends, the group being published is finished (or failed) first.
  ~ClonePublisher();
  ClonePublisher(const ClonePublisher&) = delete;
  ClonePublisher& operator=(const ClonePublisher&) = delete;

  // Takes the next copied file, in list order. A failure of an earlier file is the clone's
  // failure, and this one is then discarded.
  Status hand_over(CopiedFile copied);

  // Publishes what was handed over (unless an earlier file failed), then saves the journal when
  // it holds records not saved yet and its files reached the disk. The first failure.
  Status finish();

 private:
  using Group = std::vector<CopiedFile>;

  Status dispatch(Group group);
  void run();
  Status publish(Group& group);
  Status publish_large(CopiedFile& copied);
  Status publish_small(Group& group);
  // Checks and moves one file into place and records it; false when it was left for the download.
  Result<bool> place(CopiedFile& copied, bool sync_now);
  // Flushes the small files placed since the last flush when it is their time, or `now`.
  Status flush_if_due(bool now);
  Status save_journal_if_due(bool now);
  // The files placed since the last flush have reached the disk with it.
  void move_on_disk();

  const CloneContext& context_;
  SetupJournal& journal_;
  Group pending_;
  std::uint64_t pending_bytes_ = 0;

  // Only the publishing thread touches these while it is busy.
  bool unsaved_ = false;
  // Whether every file placed has reached the disk; a failed flush leaves it false.
  bool flushed_ = true;
  // The small files placed since the last flush, and when the first of them was placed.
  PartFileGroup unflushed_;
  std::uint64_t unflushed_bytes_ = 0;
  SteadyClock::time_point unflushed_since_;
  SteadyClock::time_point last_save_;
  // Published copies that match their hosted hash: placed, then on the disk. Those on the disk
  // are remembered as verified when the clone ends, so the check after it need not read them.
  std::vector<WrittenFile> placed_;
  std::vector<WrittenFile> on_disk_;
  // When the publishing of a file is told.
  PassPulse files_told_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Group> handed_;
  bool busy_ = false;
  bool stopping_ = false;
  std::optional<Failure> failure_;
  std::thread worker_;
};

}  // namespace velmoran
