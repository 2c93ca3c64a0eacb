#include "setup/clone_copy.hpp"

#include <algorithm>
#include <utility>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "base/saturating.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/destination_guard.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "setup/clone_timings.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

namespace velmoran {

namespace fs = std::filesystem;

std::unexpected<Failure> source_changed(const CloneFile& file) {
  return fail("The source changed while copying " + file.relative_path +
              ". Close programs using the source and retry.");
}

PassPulse::PassPulse(App& app)
    : app_(app),
      interval_(std::chrono::duration_cast<SteadyClock::duration>(app.settings<CloneTimings>().progress_interval)) {}

bool PassPulse::due() {
  const SteadyClock::rep now = app_.now().time_since_epoch().count();
  SteadyClock::rep last = last_told_.load();
  for (;;) {
    if (last != kNever && now - last < interval_.count()) return false;
    // Of two threads asking at once, one tells.
    if (last_told_.compare_exchange_weak(last, now)) return true;
  }
}

void emit_pass_progress(App& app, const std::string& path, const CopyPosition& at, std::uint64_t bytes,
                        std::uint64_t file_total, std::uint64_t moved) {
  at.pass->emit(app, {at.index, path, bytes, file_total, at.done_before}, saturating_add(at.moved_before, moved));
}

void emit_copy_progress(const CloneContext& context, const CloneFile& file, const CopyPosition& at,
                        std::uint64_t bytes) {
  // Every byte of the copy pass is copied by it.
  emit_pass_progress(context.app, file.relative_path, at, bytes, file.size, bytes);
}

CloneCopier::CloneCopier(const CloneContext& context) : context_(context), held_(context.destination) {}

CloneCopier::~CloneCopier() = default;

Result<CopiedFile> CloneCopier::copy_clone_file(const CloneFile& file, const HeldFolders::Place& place,
                                                const fs::path& part_path, const CopyPosition& at) {
  auto source = platform::ReadFile::open_without_following(file.source_path);
  if (!source) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(source.error()));
  }
  // The name must still stand for the very file that was listed: a link or another file put in
  // its place since then is never read.
  auto status = source->status();
  if (!status) {
    return fail("Could not open the clone source " + path_text(file.source_path) + ": " +
                os_error_text(status.error()));
  }
  if (!platform::same_file_since(file.identity, status->identity)) return source_changed(file);
  // The last-write time of the very file being read: the publisher compares the source's with it
  // once the copy is done.
  std::string snapshot = source_modified_text(status->modified);

  PartFileWords words;
  words.open = "Could not create the clone file " + path_text(file.target_path) + ": ";
  words.write = "Could not copy " + file.relative_path + ": ";
  words.finish = "Could not finish copying " + file.relative_path + ": ";
  words.source = "Could not read " + path_text(file.source_path) + ": ";
  words.discard = "Could not discard the damaged copy of " + file.relative_path + ": ";
  auto part = PartFile::open_in(place.folder, part_path, PartStart::fresh, std::move(words), {&sha_});
  if (!part) {
    if (auto safe = HeldFolders::check_entry_in(*place.folder, part_path); !safe) return fail(safe.error());
    return fail(part.error());
  }
  // Created by this copy: unless published, it goes with the copy.
  part->remove_when_dropped();
  CopiedFile copied{&file, at, std::move(snapshot), std::move(*part), place.path, {}, 0, std::nullopt};

  // The byte progress of the pass goes out by time, whichever file it is at; the publisher tells
  // the end of the pass.
  std::uint64_t& bytes = copied.bytes;
  if (at.bytes_told->due()) emit_copy_progress(context_, file, at, 0);
  for (;;) {
    if (context_.flag.is_set()) return cancelled_failure();
    auto got = copied.part.copy_from(*source, pipeline_);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    bytes += *got;
    at.pass->moved_at(context_.app.now());
    if (at.bytes_told->due()) emit_copy_progress(context_, file, at, bytes);
  }
  // The flush is the publisher's, alone for a large file or with its group.
  if (auto hashed = copied.part.finish(Flush::with_group); !hashed) return fail(hashed.error());
  copied.digest = sha_.digest();
  copied.written = copied.part.identity();
  if (at.bytes_told->due()) emit_copy_progress(context_, file, at, bytes);
  if (context_.flag.is_set()) return cancelled_failure();
  return copied;
}

Result<CopiedFile> CloneCopier::copy(const CloneFile& file, const CopyPosition& at) {
  if (auto ok = ensure_not_cancelled(context_.flag); !ok) return fail(ok.error());
  // Each folder on the way is found or made inside the one above it and judged once for the
  // pass; the part file is then created and moved inside the folder that holds the target.
  static const HeldFolders::MakeFailure made = [](const fs::path& folder, const std::string& error) {
    return "Could not create the clone folder " + path_text(folder) + ": " + error;
  };
  auto place = held_.place(file.target_relative, &made);
  if (!place) return fail(place.error());
  // The part file is judged by its creation, which takes only a name where nothing lies and never
  // follows a link there; the guard is asked only for the words of a refusal.
  return copy_clone_file(file, *place, clone_part_path(place->path), at);
}

Result<std::string> CloneCopier::rehash(const CloneFile& file, const CopyPosition& at, std::uint64_t existing_size) {
  return hash_pieces(file.target_path, context_.flag, [&](std::uint64_t hashed) {
    at.pass->moved_at(context_.app.now());
    if (at.bytes_told->due()) emit_pass_progress(context_.app, file.relative_path, at, hashed, existing_size, hashed);
  });
}

}  // namespace velmoran
