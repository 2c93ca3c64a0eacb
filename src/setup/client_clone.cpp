#include "setup/client_clone.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "app/data_folder.hpp"
#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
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

// Hashes one buffer on its own thread while the caller writes it and reads the next one into
// the other buffer, so the copy runs at the speed of the disk rather than of disk plus hash.
class HashPipeline {
 public:
  HashPipeline() : worker_([this] { run(); }) {}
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
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
    stream_ = &stream;
    bytes_ = bytes;
    size_ = size;
    busy_ = true;
    wake_.notify_all();
  }

  void wait_idle() {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return !busy_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      wake_.wait(held, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      held.unlock();
      stream_->update(bytes_, size_);
      held.lock();
      busy_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Sha256Stream* stream_ = nullptr;
  const char* bytes_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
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
  OwnPartFile(const OwnPartFile&) = delete;
  OwnPartFile& operator=(const OwnPartFile&) = delete;
  void release() { owned_ = false; }

 private:
  fs::path path_;
  bool owned_ = true;
};

// The digest of the published copy, none when a hosted non-stock file's copy did not match the
// hosted hash (its part file is then gone and nothing was published).
Result<std::optional<std::string>> copy_clone_file(CloneRun& run, const CloneFile& file, const fs::path& part_path,
                                                   const std::string& snapshot, const CopyPosition& at,
                                                   std::uint64_t& bytes) {
  bytes = 0;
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
  OwnPartFile own_part(part_path);
  // However the copy ends, the hasher is done with the buffers before they are reused.
  struct Idle {
    HashPipeline& pipeline;
    ~Idle() { pipeline.wait_idle(); }
  } idle{run.pipeline};

  auto last_emit = run.app.now();
  emit_copy_progress(run, file, at, 0);
  int current = 0;
  for (;;) {
    if (run.flag.is_set()) return cancelled_failure();
    char* buffer = run.buffers[current].get();
    auto got = source->read(buffer, kCloneCopyBytes);
    if (!got) return fail("Could not read " + path_text(file.source_path) + ": " + os_error_text(got.error()));
    if (*got == 0) break;
    run.pipeline.submit(run.stream, buffer, *got);
    if (auto written = part->write_all(std::string_view(buffer, *got)); !written) {
      return fail("Could not copy " + file.relative_path + ": " + platform::file_error_text(written.error()));
    }
    part->start_writeback(bytes, *got);
    bytes += *got;
    const auto now = run.app.now();
    if (now - last_emit >= kCloneByteProgressInterval) {
      emit_copy_progress(run, file, at, bytes);
      last_emit = now;
    }
    current ^= 1;
  }
  run.pipeline.wait_idle();
  const std::string digest = run.stream.finish_hex();
  emit_copy_progress(run, file, at, bytes);
  if (run.flag.is_set()) return cancelled_failure();
  report_progress(run.reporter, "saving-copy", file.relative_path, 0, std::nullopt);

  if (auto synced = part->sync(); !synced) {
    return fail("Could not finish copying " + file.relative_path + ": " + platform::file_error_text(synced.error()));
  }
  if (auto closed = part->close(); !closed) {
    return fail("Could not finish copying " + file.relative_path + ": " + platform::file_error_text(closed.error()));
  }
  if (run.flag.is_set()) return cancelled_failure();
  if (bytes != file.size) return source_changed(file);
  auto after = read_source_modified(file.source_path);
  if (!after) return fail(after.error());
  if (*after != snapshot) return source_changed(file);

  if (const auto hosted = run.expected.find(file.key); hosted != run.expected.end()) {
    if (!classify_stock_file(hosted->second.download.path) &&
        !equals_ignoring_ascii_case(digest, hosted->second.download.hash)) {
      own_part.release();
      if (auto removed = platform::remove_file(part_path); !removed) {
        return fail("Could not discard the damaged copy of " + file.relative_path + ": " +
                    os_error_text(removed.error()));
      }
      return std::optional<std::string>();
    }
  }
  if (auto ok = report_progress_unless_cancelled(run.reporter, "publishing-copy", file.relative_path, 0,
                                                 std::nullopt);
      !ok) {
    return fail(ok.error());
  }
  if (auto safe = check_destination_path(run.destination, file.target_path); !safe) return fail(safe.error());
  if (auto replaced = replace_file(part_path, file.target_path); !replaced) return fail(replaced.error());
  own_part.release();
  return std::optional<std::string>(digest);
}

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
    // Without its record a destination is taken only when it holds nothing at all, the same
    // rule as when the setup first opens it.
    std::error_code ec;
    if (fs::exists(destination, ec) && !fs::is_empty(destination, ec)) {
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
  if (auto ok = report_progress_unless_cancelled(reporter, "preparing", destination, 0, std::nullopt); !ok) return ok;
  if (auto saved = save_setup_journal(destination, journal); !saved) return saved;

  // The copy pass.
  CopyPosition at;
  at.count = copy_list.size();
  for (const CloneFile* file : copy_list) at.copy_total = saturating_add(at.copy_total, file->size);
  at.start = app.now();
  emit_setup_phase(app, "copying");
  for (std::uint64_t i = 0; i < copy_list.size(); ++i) {
    const CloneFile& file = *copy_list[i];
    if (auto ok = ensure_not_cancelled(flag); !ok) return ok;
    if (auto safe = check_destination_path(destination, file.target_path); !safe) return safe;
    const fs::path parent = file.target_path.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Could not create the clone folder " + path_text(parent) + ": " + os_error_text(ec.value()));
    const fs::path part_path = clone_part_path(file.target_path);
    if (auto safe = check_destination_path(destination, part_path); !safe) return safe;
    auto snapshot = read_source_modified(file.source_path);
    if (!snapshot) return fail(snapshot.error());
    at.index = i + 1;
    std::uint64_t bytes = 0;
    auto copied = copy_clone_file(run, file, part_path, *snapshot, at, bytes);
    if (!copied) return fail(copied.error());
    if (*copied) {
      journal.completed[file.key] = CompletedCopy{file.size, *snapshot, **copied};
      report_progress(reporter, "saving-copy", file.relative_path, 0, std::nullopt);
      if (auto saved = save_setup_journal(destination, journal); !saved) return saved;
    }
    emit_setup_phase(app, "copying");
    emit_copy_progress(run, file, at, bytes);
    at.copied_before = saturating_add(at.copied_before, bytes);
  }
  return ensure_not_cancelled(flag);
}

}  // namespace velmoran
