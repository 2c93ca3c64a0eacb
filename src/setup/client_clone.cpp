#include "setup/client_clone.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "app/data_folder.hpp"
#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_space.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/folder_walk.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "setup/clone_paths.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

std::unexpected<Failure> source_changed(const CloneFile& file) {
  return fail("The source changed while copying " + file.relative_path +
              ". Close programs using the source and retry.");
}

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return fail("The clone is too large.");
  return a + b;
}

// Hashes each piece of a copy on its own thread while the caller copies the next one, so the copy
// runs at the speed of the disk or of the hash, whichever is slower, rather than of both added.
// A piece is either a buffer the caller read and writes itself, or a stretch of the part file
// the system copied, read back here: either way the digest is of the bytes the part file holds.
class HashPipeline {
 public:
  HashPipeline() : slice_(std::make_unique<char[]>(kSliceBytes)), worker_([this] { run(); }) {}
  ~HashPipeline() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  HashPipeline(const HashPipeline&) = delete;
  HashPipeline& operator=(const HashPipeline&) = delete;

  // Waits for the piece handed over before, then hands over this one. The caller must not
  // touch `bytes` again until the next submit or wait_idle has returned.
  void submit(Sha256Stream& stream, const char* bytes, std::size_t size) {
    hand_over(Piece{&stream, bytes, nullptr, 0, size});
  }

  // The same for `size` bytes of `part` from `offset`, which the caller must keep open until
  // the next submit or wait_idle has returned.
  void submit_read_back(Sha256Stream& stream, const platform::OutputFile& part, std::uint64_t offset,
                        std::size_t size) {
    hand_over(Piece{&stream, nullptr, &part, offset, size});
  }

  // Waits for the last piece; the first error of reading a piece back since the last call.
  std::expected<void, int> wait_idle() {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    if (error_ == 0) return {};
    return std::unexpected(std::exchange(error_, 0));
  }

 private:
  // Read back in slices that stay in the processor's cache between the read and the hash.
  static constexpr std::size_t kSliceBytes = 1 << 20;

  struct Piece {
    Sha256Stream* stream = nullptr;
    const char* bytes = nullptr;
    const platform::OutputFile* part = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  void hand_over(Piece piece) {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    piece_ = piece;
    busy_ = true;
    wake_.notify_all();
  }

  // The error number of a failed read back, 0 when the piece was hashed whole.
  int hash(const Piece& piece) {
    if (piece.part == nullptr) {
      piece.stream->update(piece.bytes, piece.size);
      return 0;
    }
    for (std::size_t done = 0; done < piece.size;) {
      const std::size_t want = std::min(kSliceBytes, piece.size - done);
      auto got = piece.part->read_back(piece.offset + done, slice_.get(), want);
      if (!got) return got.error();
      // Our own part file came back shorter than what was copied into it.
      if (*got != want) return EIO;
      piece.stream->update(slice_.get(), want);
      done += want;
    }
    return 0;
  }

  void run() {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      wake_.wait(held, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      const Piece piece = piece_;
      const bool failed = error_ != 0;
      held.unlock();
      const int error = failed ? 0 : hash(piece);
      held.lock();
      if (error != 0) error_ = error;
      busy_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Piece piece_;
  int error_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::unique_ptr<char[]> slice_;
  std::thread worker_;
};

// What one clone run shares between its files.
struct CloneRun {
  App& app;
  const ProgressReporter& reporter;
  const DownloadCancelFlag& flag;
  const fs::path& destination;
  const ExpectedFileMap& expected;
  HashPipeline pipeline;
  Sha256Stream stream;
  std::unique_ptr<char[]> buffers[2];
};

struct CopyPosition {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::uint64_t copied_before = 0;
  std::uint64_t copy_total = 0;
  SteadyClock::time_point start;
};

void emit_copy_progress(CloneRun& run, const CloneFile& file, const CopyPosition& at, std::uint64_t bytes) {
  DownloadProgress progress;
  progress.current_file_index = at.index;
  progress.total_files = at.count;
  progress.current_file_path = file.relative_path;
  progress.current_file_bytes = bytes;
  progress.current_file_total = file.size;
  progress.total_bytes_downloaded = saturating_add(at.copied_before, bytes);
  progress.total_bytes_to_download = at.copy_total;
  progress.speed_bytes = progress.total_bytes_downloaded;
  progress.speed_start = at.start;
  emit_download_progress(run.app, progress);
}

// Removes a part file this copy created unless the copy published it.
class OwnPartFile {
 public:
  explicit OwnPartFile(fs::path path) : path_(std::move(path)) {}
  ~OwnPartFile() {
    if (owned_) static_cast<void>(platform::remove_file(path_));
  }
  OwnPartFile(OwnPartFile&& other) noexcept : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  OwnPartFile(const OwnPartFile&) = delete;
  OwnPartFile& operator=(const OwnPartFile&) = delete;
  OwnPartFile& operator=(OwnPartFile&&) = delete;
  const fs::path& path() const { return path_; }
  void release() { owned_ = false; }

 private:
  fs::path path_;
  bool owned_ = true;
};

// A file whose bytes are all in its part file and hashed, not yet flushed or published.
struct CopiedFile {
  const CloneFile* file = nullptr;
  CopyPosition at;
  std::string snapshot;
  platform::OutputFile part;
  OwnPartFile own_part;
  std::string digest;
  std::uint64_t bytes = 0;
};

Result<CopiedFile> copy_clone_file(CloneRun& run, const CloneFile& file, const fs::path& part_path,
                                   std::string snapshot, const CopyPosition& at) {
  auto source = platform::ReadFile::open_without_following(file.source_path);
  if (!source) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(source.error()));
  }
  // The name must still stand for the very file that was listed: a link or another file put in
  // its place since then is never read.
  auto identity = source->identity();
  if (!identity) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(identity.error()));
  }
  if (*identity != file.identity) return source_changed(file);

  auto part = platform::OutputFile::create_new(part_path);
  if (!part) {
    return fail("Could not create the clone file " + path_text(file.target_path) + ": " +
                platform::file_error_text(part.error()));
  }
  CopiedFile copied{&file, at, std::move(snapshot), std::move(*part), OwnPartFile(part_path), {}, 0};
  // However the copy ends, the hasher is done with the buffers and the part file before they are
  // reused or closed.
  struct Idle {
    HashPipeline& pipeline;
    ~Idle() { static_cast<void>(pipeline.wait_idle()); }
  } idle{run.pipeline};

  std::uint64_t& bytes = copied.bytes;
  auto last_emit = run.app.now();
  emit_copy_progress(run, file, at, 0);
  // The system copies between the two files itself where it can; otherwise the bytes pass
  // through the buffers.
  bool system_copy = true;
  int current = 0;
  for (;;) {
    if (run.flag.is_set()) return cancelled_failure();
    std::size_t got = 0;
    if (system_copy) {
      auto copied_now = copied.part.copy_from(*source, kCloneCopyBytes);
      if (!copied_now && platform::copy_unsupported(copied_now.error())) {
        system_copy = false;
        continue;
      }
      if (!copied_now) {
        return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(copied_now.error()));
      }
      if (*copied_now == 0) break;
      got = *copied_now;
      run.pipeline.submit_read_back(run.stream, copied.part, bytes, got);
    } else {
      char* buffer = run.buffers[current].get();
      auto read = source->read(buffer, kCloneCopyBytes);
      if (!read) return fail("Could not read " + path_text(file.source_path) + ": " + os_error_text(read.error()));
      if (*read == 0) break;
      got = *read;
      run.pipeline.submit(run.stream, buffer, got);
      if (auto written = copied.part.write_all(std::string_view(buffer, got)); !written) {
        return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(written.error()));
      }
      current ^= 1;
    }
    copied.part.start_writeback(bytes, got);
    bytes += got;
    const auto now = run.app.now();
    if (now - last_emit >= kCloneByteProgressInterval) {
      emit_copy_progress(run, file, at, bytes);
      last_emit = now;
    }
  }
  if (auto hashed = run.pipeline.wait_idle(); !hashed) {
    return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(hashed.error()));
  }
  copied.digest = run.stream.finish_hex();
  emit_copy_progress(run, file, at, bytes);
  if (run.flag.is_set()) return cancelled_failure();
  return copied;
}

// Copies one file of the copy list into its part file, once its places pass the guard.
Result<CopiedFile> copy_listed_file(CloneRun& run, const CloneFile& file, const CopyPosition& at) {
  if (auto ok = ensure_not_cancelled(run.flag); !ok) return fail(ok.error());
  if (auto safe = check_destination_path(run.destination, file.target_path); !safe) return fail(safe.error());
  const fs::path parent = file.target_path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("Could not create the clone folder " + path_text(parent) + ": " + os_error_text(ec.value()));
  const fs::path part_path = clone_part_path(file.target_path);
  if (auto safe = check_destination_path(run.destination, part_path); !safe) return fail(safe.error());
  auto snapshot = read_source_modified(file.source_path);
  if (!snapshot) return fail(snapshot.error());
  return copy_clone_file(run, file, part_path, std::move(*snapshot), at);
}

// The end of one file of the copy pass, published or left for the download.
void emit_file_done(CloneRun& run, const CopiedFile& copied) {
  emit_setup_phase(run.app, "copying");
  emit_copy_progress(run, *copied.file, copied.at, copied.bytes);
}

// Flushes, checks and moves a copied file into place, then records it in the journal. Nothing is
// published or recorded when a hosted non-stock file's copy does not match the hosted hash: its
// part file is removed and the file is left for the download.
Status publish_clone_file(CloneRun& run, SetupJournal& journal, CopiedFile& copied) {
  const CloneFile& file = *copied.file;
  report_progress(run.reporter, "saving-copy", file.relative_path, 0, std::nullopt);
  if (auto synced = copied.part.sync(); !synced) {
    return fail("Could not finish copying " + file.relative_path + ": " + platform::file_error_text(synced.error()));
  }
  if (auto closed = copied.part.close(); !closed) {
    return fail("Could not finish copying " + file.relative_path + ": " + platform::file_error_text(closed.error()));
  }
  if (run.flag.is_set()) return cancelled_failure();
  if (copied.bytes != file.size) return source_changed(file);
  auto after = read_source_modified(file.source_path);
  if (!after) return fail(after.error());
  if (*after != copied.snapshot) return source_changed(file);

  if (const auto hosted = run.expected.find(file.key); hosted != run.expected.end()) {
    if (!classify_stock_file(hosted->second.download.path) &&
        !equals_ignoring_ascii_case(copied.digest, hosted->second.download.hash)) {
      copied.own_part.release();
      if (auto removed = platform::remove_file(copied.own_part.path()); !removed) {
        return fail("Could not discard the damaged copy of " + file.relative_path + ": " +
                    os_error_text(removed.error()));
      }
      emit_file_done(run, copied);
      return {};
    }
  }
  if (auto ok = report_progress_unless_cancelled(run.reporter, "publishing-copy", file.relative_path, 0,
                                                 std::nullopt);
      !ok) {
    return fail(ok.error());
  }
  if (auto safe = check_destination_path(run.destination, file.target_path); !safe) return fail(safe.error());
  if (auto replaced = replace_file(copied.own_part.path(), file.target_path); !replaced) return fail(replaced.error());
  copied.own_part.release();

  journal.completed[file.key] = CompletedCopy{file.size, copied.snapshot, copied.digest};
  report_progress(run.reporter, "saving-copy", file.relative_path, 0, std::nullopt);
  if (auto saved = save_setup_journal(run.destination, journal); !saved) return saved;
  emit_file_done(run, copied);
  return {};
}

// Publishes each copied file on a thread of its own while the next file is copied, so the disk
// goes on writing one file while the next is read and hashed. Files are published one at a time
// in list order, and only this publisher touches the journal meanwhile.
class ClonePublisher {
 public:
  ClonePublisher(CloneRun& run, SetupJournal& journal) : run_(run), journal_(journal) {}
  ClonePublisher(const ClonePublisher&) = delete;
  ClonePublisher& operator=(const ClonePublisher&) = delete;
  // However the clone ends, the file being published is finished (or failed) first.
  ~ClonePublisher() { static_cast<void>(wait()); }

  // Waits for the file handed over before, then starts publishing this one. A failure of the
  // earlier file is the clone's failure, and this one is then discarded.
  Status hand_over(CopiedFile copied) {
    if (auto earlier = wait(); !earlier) return earlier;
    running_ = std::async(std::launch::async, [this, copied = std::move(copied)]() mutable {
      return publish_clone_file(run_, journal_, copied);
    });
    return {};
  }

  // Waits for the file handed over last.
  Status wait() {
    if (!running_.valid()) return {};
    return running_.get();
  }

 private:
  CloneRun& run_;
  SetupJournal& journal_;
  std::future<Status> running_;
};

// Hashes an existing target in 1 MiB pieces, sending byte progress.
Result<std::string> rehash_target(CloneRun& run, const CloneFile& file, std::uint64_t index, std::uint64_t count,
                                  std::uint64_t existing_size, std::uint64_t verified, std::uint64_t verify_total,
                                  SteadyClock::time_point start, SteadyClock::time_point& last_emit) {
  if (run.flag.is_set()) return cancelled_failure();
  auto target = platform::ReadFile::open(file.target_path);
  if (!target) {
    return fail("Could not verify " + path_text(file.target_path) + ": " + os_error_text(target.error()));
  }
  char* buffer = run.buffers[0].get();
  std::uint64_t hashed = 0;
  for (;;) {
    if (run.flag.is_set()) return cancelled_failure();
    auto got = target->read(buffer, kCloneRehashBytes);
    if (!got) return fail("Could not verify " + path_text(file.target_path) + ": " + os_error_text(got.error()));
    if (*got == 0) break;
    run.stream.update(buffer, *got);
    hashed += *got;
    const auto now = run.app.now();
    if (now - last_emit >= kCloneByteProgressInterval) {
      DownloadProgress progress;
      progress.current_file_index = index;
      progress.total_files = count;
      progress.current_file_path = file.relative_path;
      progress.current_file_bytes = hashed;
      progress.current_file_total = existing_size;
      progress.total_bytes_downloaded = saturating_add(verified, hashed);
      progress.total_bytes_to_download = verify_total;
      progress.speed_bytes = progress.total_bytes_downloaded;
      progress.speed_start = start;
      emit_download_progress(run.app, progress);
      last_emit = now;
    }
  }
  return run.stream.finish_hex();
}

// Removes the part files below the destination that no listed file owns any more: an earlier run
// stopped while copying a file that has since dropped out of the list. Links are not followed,
// and a part file the guard refuses or that cannot be removed stays.
void discard_unlisted_part_files(const fs::path& destination) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_clone_part_name(it->path().filename())) continue;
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

  CloneRun run{app, reporter, flag, destination, expected, {}, {}, {}};
  run.buffers[0] = std::make_unique<char[]>(kCloneCopyBytes);
  run.buffers[1] = std::make_unique<char[]>(kCloneCopyBytes);

  // Re-check what an earlier run left behind.
  const auto recheck_start = app.now();
  emit_setup_phase(app, "verifying-copy");
  std::vector<const CloneFile*> copy_list;
  std::uint64_t verified = 0;
  const std::uint64_t n = files.size();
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
    {
      DownloadProgress progress;
      progress.current_file_index = i + 1;
      progress.total_files = n;
      progress.current_file_path = file.relative_path;
      progress.current_file_total = existing_size;
      progress.total_bytes_downloaded = verified;
      progress.total_bytes_to_download = verify_total;
      progress.speed_bytes = verified;
      progress.speed_start = recheck_start;
      emit_download_progress(app, progress);
    }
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
    auto digest = rehash_target(run, file, i + 1, n, existing_size, verified, verify_total, recheck_start, last_emit);
    if (!digest) return fail(digest.error());
    verified = saturating_add(verified, existing_size);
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

  discard_unlisted_part_files(destination);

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
  CopyPosition at;
  at.count = copy_list.size();
  for (const CloneFile* file : copy_list) at.copy_total = saturating_add(at.copy_total, file->size);
  at.start = app.now();
  emit_setup_phase(app, "copying");
  ClonePublisher publisher(run, journal);
  for (std::uint64_t i = 0; i < copy_list.size(); ++i) {
    at.index = i + 1;
    auto copied = copy_listed_file(run, *copy_list[i], at);
    if (!copied) {
      // The file before this one may have failed first; its failure is the one to tell.
      if (auto earlier = publisher.wait(); !earlier) return earlier;
      return fail(copied.error());
    }
    at.copied_before = saturating_add(at.copied_before, copied->bytes);
    if (auto handed = publisher.hand_over(std::move(*copied)); !handed) return handed;
  }
  if (auto published = publisher.wait(); !published) return published;
  return ensure_not_cancelled(flag);
}

}  // namespace velmoran
