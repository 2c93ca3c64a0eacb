#include "downloads/download_publish.hpp"

#include <exception>
#include <utility>

#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_timings.hpp"
#include "app/data_folder.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/running_game.hpp"
#include "verification/fingerprint.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr int kPublishAttempts = 4;

// The part file in the held folder, never by its path: a file the path leads to elsewhere is not
// the one that is moved.
Status unchanged_since_verification(const platform::OpenFolder& folder, const fs::path& part,
                                    const std::string& relative, const FileFingerprint& verified) {
  const auto now = file_fingerprint(folder.file_identity(part.filename()));
  if (!now || !(*now == verified)) {
    return fail("The downloaded file " + relative + " changed after verification. Retry this file.");
  }
  return {};
}

// The move's own sentences, where the verified file is, and what the player can do about it:
// one full stop between them.
std::string kept_download_message(std::string move_message, const fs::path& part, std::string_view advice) {
  if (!move_message.empty() && move_message.back() == '.') move_message.pop_back();
  return move_message + ". The verified download remains at " + path_text(part) + ". " + std::string(advice);
}

}  // namespace

Result<DownloadedFileCheck> verify_downloaded_file(App& app, const HeldFolder& folder, const fs::path& part,
                                                   const std::string& relative, const DownloadCancelFlag& flag) {
  const auto operation_id = current_operation_id(app);
  return run_blocking<DownloadedFileCheck>(app, [&app, &folder, part, relative, operation_id, flag]() -> Result<DownloadedFileCheck> {
    try {
      return check_downloaded_file(app, folder, part, relative, operation_id, flag);
    } catch (const std::exception& e) {
      return fail(std::string("File verification failed: ") + e.what());
    } catch (...) {
      return fail(std::string("File verification failed: the verification task ended abnormally"));
    }
  });
}

bool download_hash_matches(std::string_view actual, std::string_view expected) {
  return matches_listed_hash(actual, expected);
}

Result<std::optional<FileFingerprint>> publish_download(App& app, const fs::path& game_folder,
                                                        const HeldFolder& folder, const fs::path& part,
                                                        const fs::path& destination, const std::string& relative,
                                                        const FileFingerprint& verified,
                                                        const DownloadCancelFlag& flag, bool sync_now,
                                                        RunningGameCheck game_check) {
  std::string last_error;
  for (int attempt = 1; attempt <= kPublishAttempts; ++attempt) {
    if (flag.is_set()) return cancelled_failure();
    if (attempt > 1 || game_check == RunningGameCheck::each_attempt) {
      if (auto idle = ensure_game_not_running(game_folder); !idle) return fail(idle.error());
    }
    if (auto guarded = HeldFolders::check_entry_in(folder, part); !guarded) return fail(guarded.error());
    if (auto guarded = HeldFolders::check_entry_in(folder, destination); !guarded) return fail(guarded.error());
    // Looked at again right before every move, through the handle that stays on the file across
    // it: a change while we waited is never published, and what the move placed is this file.
    auto held = folder.hold_file(part.filename());
    const auto before = held ? file_fingerprint(held->identity_when_held()) : std::nullopt;
    if (!before || !(*before == verified)) {
      return fail("The downloaded file " + relative + " changed after verification. Retry this file.");
    }
    // The move replaces what lies at the destination: only inside the folder judged for the run,
    // while it still lies there.
    if (auto in_place = folder.still_in_place(); !in_place) return fail(in_place.error());
    std::optional<FileFingerprint> placed;
    // Onto the destination's own name in its folder: a file that lies there under another
    // letter case is replaced where it lies.
    auto replaced = replace_file_in(folder, part, destination, sync_now,
                                    [&] { placed = file_fingerprint(held->identity()); });
    if (replaced) return placed;
    if (replaced.error().kind == FailureKind::end_run) {
      // A folder that left its place after the look above refused the move: that is what to tell,
      // not a file the system will not let be replaced.
      if (auto in_place = folder.still_in_place(); !in_place) return fail(in_place.error());
      // The system itself refuses: no program to wait for, and no later try would fare better.
      return fail(FailureKind::end_run,
                  kept_download_message(std::move(replaced.error().message), part,
                                        "The system does not let this file be replaced: allow changes to it and "
                                        "its folder, then retry."));
    }
    last_error = replaced.error().message;
    if (attempt < kPublishAttempts) {
      if (auto slept = sleep_cancellable(app, flag, attempt * app.settings<DownloadTimings>().publish_wait); !slept) {
        return fail(slept.error());
      }
    }
  }
  return fail(kept_download_message(std::move(last_error), part, "Close programs using this file and retry."));
}

Result<FinishedDownload> verify_download(App& app, const HeldFolder& folder, const fs::path& part,
                                         const std::string& relative, const std::string& expected_hash,
                                         const DownloadCancelFlag& flag) {
  emit_transfer_phase(app, "verifying", relative);
  auto verified = verify_downloaded_file(app, folder, part, relative, flag);
  if (!verified) return fail(verified.error());
  // What was hashed must be the part file of the held folder, for a verdict either way: a path
  // that leads elsewhere by now neither publishes nor discards it.
  if (auto same = unchanged_since_verification(folder, part, relative, verified->fingerprint); !same) {
    return fail(same.error());
  }
  return FinishedDownload{!download_hash_matches(verified->digest, expected_hash), std::move(*verified), std::nullopt};
}

Result<std::optional<FileFingerprint>> publish_verified(App& app, const fs::path& game_folder, const HeldFolder& folder,
                                                        const fs::path& part, const fs::path& destination,
                                                        const std::string& relative, const FileFingerprint& verified,
                                                        const DownloadCancelFlag& flag, bool sync_now,
                                                        RunningGameCheck game_check) {
  if (flag.is_set()) return cancelled_failure();
  emit_transfer_phase(app, "publishing", relative);
  if (auto same = unchanged_since_verification(folder, part, relative, verified); !same) return fail(same.error());
  return publish_download(app, game_folder, folder, part, destination, relative, verified, flag, sync_now, game_check);
}

Result<FinishedDownload> finish_download(App& app, const fs::path& game_folder, const HeldFolder& folder,
                                         const fs::path& part, const fs::path& destination, const std::string& relative,
                                         const std::string& expected_hash, const DownloadCancelFlag& flag) {
  auto checked = verify_download(app, folder, part, relative, expected_hash, flag);
  if (!checked || checked->hash_mismatch) return checked;
  auto published =
      publish_verified(app, game_folder, folder, part, destination, relative, checked->verified.fingerprint, flag, true);
  if (!published) return fail(published.error());
  checked->installed = std::move(*published);
  return checked;
}

GroupPublishOutcome publish_group_in_order(std::size_t count, const GroupPublishSteps& steps) {
  GroupPublishOutcome outcome;
  if (count == 0) return outcome;
  if (auto flushed = steps.flush(); !flushed) {
    outcome.failure = std::move(flushed.error());
    return outcome;
  }
  if (steps.before_moves) {
    if (auto ready = steps.before_moves(); !ready) {
      outcome.failure = std::move(ready.error());
      return outcome;
    }
  }
  std::size_t moved = 0;
  for (; moved < count; ++moved) {
    if (auto placed = steps.move(moved); !placed) {
      outcome.unmoved = moved;
      outcome.failure = std::move(placed.error());
      break;
    }
  }
  if (moved == 0) return outcome;
  if (auto flushed = steps.flush(); !flushed) {
    // The moves may not have reached the disk: nothing is recorded and nothing more is tried.
    outcome.unmoved.reset();
    outcome.failure = std::move(flushed.error());
    return outcome;
  }
  for (; outcome.recorded < moved; ++outcome.recorded) {
    if (auto recorded = steps.record(outcome.recorded); !recorded) {
      outcome.unmoved.reset();
      outcome.failure = std::move(recorded.error());
      return outcome;
    }
  }
  return outcome;
}

}  // namespace velmoran
