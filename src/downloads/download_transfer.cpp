#include "downloads/download_transfer.hpp"

#include <algorithm>
#include <limits>

#include "app/cancellable.hpp"
#include "app/page_events.hpp"
#include "base/saturating.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_timings.hpp"
#include "downloads/transfer_rules.hpp"
#include "file_sink/part_file_sink.hpp"
#include "platform/files.hpp"
#include "verification/hashing.hpp"

namespace velmoran {

namespace {

constexpr std::chrono::nanoseconds kProgressEvery = std::chrono::milliseconds(250);

PartFileWords part_file_words(const std::filesystem::path& part) {
  return PartFileWords::naming(part, "Could not write ", "Could not save ", "Could not finish saving ", "Could not reset ");
}

// A part file that cannot be created or written is a property of the folder it is in: every
// further attempt would meet the same folder, so the run ends with the part file's sentence.
Failure folder_failure(Failure failure) {
  failure.kind = FailureKind::end_run;
  return failure;
}

std::string file_error(const std::filesystem::path& path, int error_number) {
  return path_text(path) + ": " + platform::file_error_text(error_number);
}

// Waits for the response head within the response deadline, looking at the stop flag every tick.
// Both waits run on the application's clock, so that a test can let a deadline pass.
Result<HttpHead> await_head(DownloadRun& run, const DownloadTarget& file, HttpsStream& stream) {
  const auto deadline = run.app.now() + run.app.settings<DownloadTimings>().response_deadline;
  for (;;) {
    if (run.flag.is_set()) return cancelled_failure();
    const auto remaining = deadline - run.app.now();
    if (remaining <= SteadyClock::duration::zero()) {
      return fail(FailureKind::retry_file, "The server did not respond while downloading " + file.relative);
    }
    auto head = stream.wait_head(std::min<std::chrono::nanoseconds>(remaining, run.app.cancel_tick()));
    if (!head) return fail(prefixed("Could not download " + file.relative + ": ", std::move(head.error().failure)));
    if (*head) return std::move(**head);
  }
}

// Waits for the next piece of the body within the stall limit and hands it to the part file,
// looking at the flag every tick.
Result<HttpsStream::Delivery> await_piece(DownloadRun& run, const DownloadTarget& file, HttpsStream& stream,
                                          PartFileSink& sink) {
  const auto deadline = run.app.now() + run.app.settings<DownloadTimings>().stall_limit;
  for (;;) {
    if (run.flag.is_set()) return cancelled_failure();
    const auto remaining = deadline - run.app.now();
    if (remaining <= SteadyClock::duration::zero()) {
      return fail(FailureKind::retry_file,
                  "Download stalled for " + file.relative + ". Retrying the saved partial file.");
    }
    auto piece = stream.wait_body(sink, std::min<std::chrono::nanoseconds>(remaining, run.app.cancel_tick()));
    if (!piece) {
      // The part file's own refusals come as they are: more data than listed, or the folder.
      if (piece.error().stage == HttpFailureStage::Sink) return fail(std::move(piece.error().failure));
      return fail(prefixed("Download interrupted for " + file.relative + ": ", std::move(piece.error().failure)));
    }
    if (*piece) return **piece;
  }
}

}  // namespace

void emit_file_progress(DownloadRun& run, const DownloadTarget& file) {
  const DownloadCounters& counters = run.counters;
  run.progress.emit(run.app, {file.index, file.relative, counters.current_file_bytes, file.size, counters.completed_bytes},
                    counters.bytes_this_run);
}

Result<std::uint64_t> transfer_file(DownloadRun& run, const DownloadTarget& file, std::uint64_t offset,
                                    std::optional<PartFile>* kept) {
  App& app = run.app;
  HttpRequest request;
  request.url = file.url;
  emit_transfer_phase(app, "connecting", file.relative);
  if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

  auto stream = run.client.open_stream(
      request, limited_piece_bytes(run.limit_bytes_per_second, HttpsClient::kSmallestStreamPiece,
                                   HttpsClient::kLargestStreamPiece));
  if (!stream) return fail(prefixed("Could not download " + file.relative + ": ", std::move(stream.error().failure)));
  // A stop wakes the network wait itself: a silent server does not hold the cancel back a tick.
  auto wake_on_cancel = run.flag.on_set([waiting = stream->get()] { waiting->wake(); });
  auto head = await_head(run, file, **stream);
  if (!head) return fail(head.error());

  if (head->status == 416 && offset > 0) {
    if (auto removed = file.folder->remove(file.part.filename()); !removed && !platform::is_no_such_file(removed.error())) {
      return fail("Could not reset " + file_error(file.part, removed.error()));
    }
    run.counters.current_file_bytes = 0;
    return fail(FailureKind::retry_file,
                "The server rejected the saved partial range for " + file.relative + ". Restarting that file.");
  }
  if (head->status < 200 || head->status > 299) {
    return fail(FailureKind::retry_file,
                "Could not download " + file.relative + ": HTTP " + http_status_text(head->status));
  }
  if (head->status == 206) {
    if (!check_content_range(head->header("Content-Range"), offset, file.size)) {
      return fail(FailureKind::retry_file, "The server returned an invalid resume range for " + file.relative);
    }
  } else if (offset > 0) {
    // The server sends the whole file: the part file starts again.
    offset = 0;
    run.counters.current_file_bytes = 0;
  }
  if (run.flag.is_set()) return cancelled_failure();

  emit_transfer_phase(app, "downloading", file.relative);
  auto part = PartFile::open_in(file.folder, file.part, offset > 0 ? PartStart::resume : PartStart::empty,
                                part_file_words(file.part));
  if (!part) return fail(folder_failure(part.error()));

  // A part file that cannot be written ends the run (its folder would refuse every attempt).
  PartFileSink sink(*part, file.size - std::min(offset, file.size),
                    Failure("The server sent more data than expected for " + file.relative), FailureKind::end_run);
  auto last_progress = app.now();
  for (;;) {
    auto piece = await_piece(run, file, **stream, sink);
    if (!piece) return fail(piece.error());
    if (piece->end) break;
    const std::uint64_t length = piece->bytes;
    run.counters.current_file_bytes += length;
    run.counters.bytes_this_run = saturating_add(run.counters.bytes_this_run, length);
    run.progress.moved_at(app.now());

    std::chrono::nanoseconds pause = std::chrono::nanoseconds::zero();
    if (run.limit_bytes_per_second) {
      pause = throttle_delay(run.counters.bytes_this_run, *run.limit_bytes_per_second,
                             std::max(app.now() - run.start, SteadyClock::duration::zero()));
    }
    const auto now = app.now();
    if (now - last_progress >= kProgressEvery || pause >= kProgressEvery) {
      emit_file_progress(run, file);
      last_progress = now;
    }
    if (pause > std::chrono::nanoseconds::zero()) {
      if (auto slept = sleep_cancellable(app, run.flag, pause); !slept) return fail(slept.error());
    }
  }
  // The connection is done with; nothing may reach the part file from here on.
  wake_on_cancel.reset();
  stream->reset();

  emit_file_progress(run, file);
  emit_transfer_phase(app, "saving", file.relative);
  if (auto saved = part->finish(kept != nullptr ? Flush::with_group : Flush::now); !saved) return fail(saved.error());
  if (run.flag.is_set()) return cancelled_failure();

  if (run.counters.current_file_bytes != file.size) {
    return fail("Download size mismatch for " + file.relative + ": expected " + std::to_string(file.size) +
                " bytes, received " + std::to_string(run.counters.current_file_bytes));
  }
  if (kept != nullptr) kept->emplace(std::move(*part));
  return offset;
}

}  // namespace velmoran
