#include "downloads/download_engine.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <variant>

#include "app/activity_log.hpp"
#include "app/cancellable.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_list.hpp"
#include "downloads/download_publish.hpp"
#include "downloads/download_space.hpp"
#include "downloads/download_transfer.hpp"
#include "downloads/transfer_rules.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/running_game.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/hosted_documents.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;

// A file this small costs a flush far more than its bytes: it waits, verified and unmoved, for
// one flush with the small files after it. A group is published once it holds this many files,
// this many bytes, or its first file has waited this long.
constexpr std::uint64_t kGroupedFileBytes = std::uint64_t{64} << 10;
constexpr std::size_t kGroupFiles = 128;
constexpr std::uint64_t kGroupBytes = std::uint64_t{8} << 20;
constexpr std::chrono::seconds kGroupWait{1};

// An attempt succeeds with the checked file: published, or, when it may join a group, verified
// with its part file still open for the group's flush. Its failure's kind says what the loop
// does next.
struct Attempt {
  FinishedDownload done;
  std::optional<PartFile> waiting;
};
using AttemptResult = Result<Attempt>;

// A failure of the transfer or of the checks after it: unless it asks for more (a cancel, the end
// of the run), only this attempt is over.
Failure attempt_failure(Failure failure) {
  if (failure.kind == FailureKind::other) failure.kind = FailureKind::retry_file;
  return failure;
}

// A failure of the checks of bytes that were complete before the attempt: a new attempt would
// check the same bytes again, so the run ends.
Failure run_failure(Failure failure) {
  if (failure.kind != FailureKind::cancelled) failure.kind = FailureKind::end_run;
  return failure;
}

// The part file goes from its held folder, never by its path (which refuses while it no longer
// lies under its name).
Status remove_part(const DownloadTarget& file, std::string_view lead) {
  auto removed = file.folder->remove(file.part.filename());
  if (!removed && !platform::is_no_such_file(removed.error())) {
    return fail(std::string(lead) + path_text(file.part) + ": " + platform::file_error_text(removed.error()));
  }
  return {};
}

std::string folder_not_made(const fs::path& folder, const std::string& error) {
  return "Could not create " + path_text(folder) + ": " + error;
}

class Engine {
 public:
  Engine(DownloadRun& run, const fs::path& game_folder, RunVerificationCache& cache)
      : run_(run), game_folder_(game_folder), cache_(cache), held_(game_folder) {}

  Status download(const HostedFile& entry, std::uint64_t index) {
    if (run_.flag.is_set()) return cancelled_failure();
    DownloadTarget file;
    file.index = index;
    file.relative = entry.relative();
    file.size = entry.size();
    file.hash = entry.digest();

    if (is_verified_in_place(game_folder_, entry, cache_, held_, spellings_)) {
      run_.counters.current_file_bytes = entry.size();
      emit_file_progress(run_, file);
      finish_file(entry.size());
      return {};
    }

    // The file's folders, found or made inside the folder above each and judged once for the
    // run, as the players' system would find them under any letter case; the file itself is the
    // one that lies there under any spelling, replaced where it lies.
    static const HeldFolders::MakeFailure made = folder_not_made;
    auto place = held_.place(file.relative, &made);
    if (!place) return fail(place.error());
    file.folder = std::move(place->folder);
    file.destination = std::move(place->path);
    file.part = part_path_for(file.destination);
    file.url = hosted_url(run_.app.service(), entry.source() + "/" + file.relative);

    const bool grouped = entry.size() <= kGroupedFileBytes;
    // Files are moved in list order: a group waiting before a file that does not join it goes first.
    if (!grouped) {
      if (auto published = publish_group(); !published) return published;
    }
    return attempts(entry, file, grouped, 1, std::nullopt);
  }

  // The waiting group of small files, published in one go (publish_group_in_order). A member
  // whose move failed goes on with its next attempt as any file would, and the members after it
  // are then taken one by one, from their verified part files.
  Status publish_group() {
    if (group_.empty()) return {};
    std::vector<Waiting> members = std::move(group_);
    group_.clear();
    group_bytes_ = 0;
    std::vector<PartFile*> parts;
    parts.reserve(members.size());
    for (auto& member : members) parts.push_back(&*member.part);
    const GroupPublishSteps steps{
        .flush = [&] { return PartFile::sync_group(parts); },
        // One read of the process table for the whole group, once its bytes are on the disk and
        // right before its first move: a game started since the group before stops every move.
        .before_moves = [&] { return ensure_game_not_running(game_folder_); },
        .move = [&](std::size_t i) -> Status {
          Waiting& member = members[i];
          auto placed = publish_verified(run_.app, game_folder_, *member.file.folder, member.file.part,
                                         member.file.destination, member.file.relative,
                                         member.verified.verified.fingerprint, run_.flag, /*sync_now=*/false,
                                         RunningGameCheck::done_for_group);
          if (!placed) return fail(placed.error());
          member.verified.installed = std::move(*placed);
          return {};
        },
        .record = [&](std::size_t i) { return record(*members[i].entry, members[i].file, members[i].verified); },
    };
    auto outcome = publish_group_in_order(members.size(), steps);
    parts.clear();
    for (auto& member : members) member.part.reset();
    if (!outcome.failure) return {};
    if (!outcome.unmoved) return fail(std::move(*outcome.failure));
    for (std::size_t i = *outcome.unmoved; i < members.size(); ++i) {
      Waiting& member = members[i];
      std::optional<Failure> failed;
      if (i == *outcome.unmoved) failed = attempt_failure(std::move(*outcome.failure));
      if (auto done = attempts(*member.entry, member.file, /*may_group=*/false, failed ? 2 : 1, std::move(failed));
          !done) {
        return done;
      }
    }
    return {};
  }

  // The records of the run reach the file whatever way it ends; only a run that succeeded is
  // failed by this save, since it promises every file recorded.
  Status save_records() {
    auto saved = cache_.save_pending();
    if (!saved) return fail(prefixed(unremembered_download_prefix(last_recorded_), std::move(saved.error())));
    return {};
  }

 private:
  void finish_file(std::uint64_t size) {
    run_.counters.completed_bytes += size;
    run_.counters.current_file_bytes = 0;
  }

  // Attempts `attempt` to kAttempts of the file; `failed`: how the attempt before it ended.
  Status attempts(const HostedFile& entry, const DownloadTarget& file, bool may_group, int attempt,
                  std::optional<Failure> failed) {
    std::string last_message;
    for (;; ++attempt) {
      if (failed) {
        switch (failed->kind) {
          case FailureKind::retry_file:
            break;
          case FailureKind::cancelled:
          case FailureKind::end_run:
          case FailureKind::other:
            // Only a failure that asks for another attempt gets one.
            return fail(std::move(*failed));
        }
        if (run_.flag.is_set()) return cancelled_failure();
        last_message = std::move(failed->message);
        if (attempt > kAttempts) break;
        // The files verified before this one do not wait for its retries.
        if (auto published = publish_group(); !published) return published;
        emit_transfer_phase(run_.app, "retrying", file.relative);
        if (auto slept = sleep_cancellable(run_.app, run_.flag, (attempt - 1) * run_.app.settings<DownloadTimings>().retry_wait);
            !slept) {
          return fail(slept.error());
        }
      }
      auto outcome = run_attempt(file, may_group);
      if (!outcome) {
        failed = std::move(outcome.error());
        continue;
      }
      if (!outcome->waiting) return record(entry, file, outcome->done);
      if (group_.empty()) group_started_ = run_.app.now();
      group_bytes_ += file.size;
      group_.push_back(Waiting{&entry, file, std::move(outcome->done), std::move(outcome->waiting)});
      if (group_.size() >= kGroupFiles || group_bytes_ >= kGroupBytes || run_.app.now() - group_started_ >= kGroupWait) {
        return publish_group();
      }
      return {};
    }
    return fail("Download failed for " + file.relative + " after " + std::to_string(kAttempts) +
                " attempts: " + last_message);
  }

  Status record(const HostedFile& entry, const DownloadTarget& file, const FinishedDownload& done) {
    std::optional<DownloadedFileCheck> rehashed;
    if (done.installed && restamped_by_move(*done.installed, done.verified.fingerprint)) {
      // The drive stamped the file as it moved it (FAT through fusefat): its bytes are hashed once
      // more where they lie, and they, not the new time, tell whether it is the verified file.
      auto hashed = verify_downloaded_file(run_.app, *file.folder, file.destination, file.relative, run_.flag);
      if (!hashed) return fail(hashed.error());
      rehashed = std::move(*hashed);
    }
    if (auto recorded = record_installed_download(game_folder_, entry, file.destination, done.verified.fingerprint,
                                                  done.installed, cache_, rehashed ? &*rehashed : nullptr);
        !recorded) {
      return recorded;
    }
    last_recorded_ = entry.listed().path;
    run_.counters.current_file_bytes = entry.size();
    emit_file_progress(run_, file);
    finish_file(entry.size());
    return {};
  }

  AttemptResult run_attempt(const DownloadTarget& file, bool may_group) {
    App& app = run_.app;
    if (run_.flag.is_set()) return cancelled_failure();
    // The folders were judged when the run placed the file; the two entries are judged again
    // inside them before each attempt.
    if (auto guarded = HeldFolders::check_entry_in(*file.folder, file.destination); !guarded) {
      return fail(guarded.error());
    }
    if (auto guarded = HeldFolders::check_entry_in(*file.folder, file.part); !guarded) return fail(guarded.error());

    const auto entry = file.folder->entry(file.part.filename());
    if (!entry && !platform::is_not_found_error(entry.error())) {
      return fail("Could not inspect " + path_text(file.part) + ": " + os_error_text(entry.error()));
    }
    bool part_exists = entry.has_value();
    if (part_exists && entry->type == platform::EntryType::Directory) {
      return fail("Could not inspect " + path_text(file.part) + ": " + os_error_text(platform::folder_as_file_error()));
    }
    std::uint64_t offset = part_exists ? entry->size : 0;
    if (offset > file.size) {
      if (auto removed = remove_part(file, "Could not reset "); !removed) return fail(removed.error());
      offset = 0;
      part_exists = false;
    }
    run_.counters.current_file_bytes = offset;
    emit_file_progress(run_, file);

    if (part_exists && offset == file.size) {
      // The bytes are complete already (an earlier attempt or run): no request unless they are wrong.
      auto finished = finish_download(app, game_folder_, *file.folder, file.part, file.destination, file.relative,
                                      file.hash, run_.flag);
      if (!finished) return fail(run_failure(std::move(finished.error())));
      if (!finished->hash_mismatch) return Attempt{std::move(*finished), std::nullopt};
      if (auto removed = remove_part(file, "Could not reset "); !removed) return fail(removed.error());
      run_.counters.current_file_bytes = 0;
      return transfer_and_finish(file, 0, may_group);
    }
    return transfer_and_finish(file, offset, may_group);
  }

  // The transfer from `offset`, then the finishing steps. Bytes that fail the hash, whether they
  // all came now or began with a resumed part file's, fail the attempt: the part file goes, and
  // the next attempt starts from the first byte after the retry wait.
  // With `may_group`, bytes that pass are not published: they wait, unflushed, for their group.
  AttemptResult transfer_and_finish(const DownloadTarget& file, std::uint64_t offset, bool may_group) {
    std::optional<PartFile> kept;
    if (auto transferred = transfer_file(run_, file, offset, may_group ? &kept : nullptr); !transferred) {
      return fail(attempt_failure(transferred.error()));
    }
    auto finished = kept ? verify_download(run_.app, *file.folder, file.part, file.relative, file.hash, run_.flag)
                         : finish_download(run_.app, game_folder_, *file.folder, file.part, file.destination,
                                           file.relative, file.hash, run_.flag);
    if (!finished) return fail(attempt_failure(finished.error()));
    if (!finished->hash_mismatch) return Attempt{std::move(*finished), std::move(kept)};
    kept.reset();
    if (auto removed = remove_part(file, "Could not remove the invalid download "); !removed) {
      return fail(attempt_failure(removed.error()));
    }
    run_.counters.current_file_bytes = 0;
    return fail(FailureKind::retry_file, "Downloaded file verification failed for " + file.relative);
  }

  DownloadRun& run_;
  const fs::path& game_folder_;
  RunVerificationCache& cache_;
  // The folders of the run's files, each judged once and held open for the run.
  HeldFolders held_;
  // Where the files with records lie, under any letter case: each folder listed once for the run.
  PathSpellings spellings_;
  std::string last_recorded_;
  // Small files verified and waiting, unmoved, for one flush together (publish_group).
  struct Waiting {
    const HostedFile* entry;
    DownloadTarget file;
    FinishedDownload verified;
    std::optional<PartFile> part;
  };
  std::vector<Waiting> group_;
  std::uint64_t group_bytes_ = 0;
  SteadyClock::time_point group_started_{};
};

// FileToDownload or HostedFile: prepare_download_list takes either.
template <class Entry>
Status run_entries(App& app, const fs::path& game_folder, std::vector<Entry> files,
                   std::optional<double> speed_limit_mbps, const DownloadCancelFlag& flag,
                   RunVerificationCache* shared_cache) {
  if (flag.is_set()) return cancelled_failure();
  // One cache for the whole run: the list checks and every file see what earlier files recorded.
  std::unique_ptr<RunVerificationCache> own_cache;
  if (shared_cache == nullptr) {
    auto opened = open_run_verification_cache(app);
    if (!opened) return fail(opened.error());
    own_cache = std::move(*opened);
  }
  RunVerificationCache& cache = shared_cache != nullptr ? *shared_cache : *own_cache;
  const auto limit = speed_limit_bytes_per_second(speed_limit_mbps);

  const ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "preparing", game_folder, 0, std::nullopt);
  RunVerificationCache* checked_with = &cache;
  auto prepared = run_blocking<std::vector<HostedFile>>(
      app, [game_folder, files = std::move(files), checked_with, reporter,
            note = activity_note(app)]() -> Result<std::vector<HostedFile>> {
        try {
          return prepare_download_list(game_folder, files, *checked_with, reporter, note);
        } catch (const std::exception& e) {
          return fail(std::string("The file operation could not finish: ") + e.what());
        }
      });
  if (!prepared) return fail(prepared.error());
  const std::vector<HostedFile>& hosted = *prepared;

  std::uint64_t total = 0;
  for (const auto& entry : hosted) {
    if (entry.size() > std::numeric_limits<std::uint64_t>::max() - total) return fail("The download size is too large.");
    total += entry.size();
  }

  HttpsClientOptions options;
  options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(app.settings<DownloadTimings>().connect_timeout);
  auto client = HttpsClient::create(app.service().extra_ca_file, options);
  if (!client) return fail(prefixed("Could not initialize downloads: ", std::move(client.error())));

  DownloadRun run{app, flag, *client, {}, {hosted.size(), total, limit}, limit, app.now()};
  Engine engine(run, game_folder, cache);
  auto downloaded = [&]() -> Status {
    for (std::uint64_t i = 0; i < hosted.size(); ++i) {
      if (auto done = engine.download(hosted[i], i + 1); !done) {
        // The files before the one that failed are published and recorded first.
        auto published = engine.publish_group();
        return published ? done : published;
      }
    }
    return engine.publish_group();
  }();
  auto saved = engine.save_records();
  if (!downloaded) return downloaded;
  if (!saved) return saved;
  if (flag.is_set()) return cancelled_failure();
  emit_transfer_phase(app, "finishing", "");
  if (flag.is_set()) return cancelled_failure();
  return {};
}

}  // namespace

Status run_download_list(App& app, const fs::path& game_folder, std::vector<FileToDownload> files,
                         std::optional<double> speed_limit_mbps, const DownloadCancelFlag& flag,
                         RunVerificationCache* cache) {
  return run_entries(app, game_folder, std::move(files), speed_limit_mbps, flag, cache);
}

Status run_download_list(App& app, const fs::path& game_folder, std::vector<HostedFile> files,
                         std::optional<double> speed_limit_mbps, const DownloadCancelFlag& flag,
                         RunVerificationCache* cache) {
  return run_entries(app, game_folder, std::move(files), speed_limit_mbps, flag, cache);
}

}  // namespace velmoran
