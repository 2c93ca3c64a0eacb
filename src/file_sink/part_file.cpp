/*
 * Carries bytes into a part file and past its validators, then moves the file over its
 * destination. Bytes arrive through write, or through copy_from, which may leave a piece with the
 * pipeline's thread; settle waits for that piece, so steps that touch the validators or replace
 * the file call it first. size_ is both the length so far and the offset at which the next copied
 * piece is read back. The usual order is open, write or copy, finish, publish, and commit joins
 * the last two. Failures are told as one of the caller's lead texts plus the system's error text.
 */
#include "file_sink/part_file.hpp"

#include <memory>
#include <utility>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "platform/read_file.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// Written bytes are handed to the disk in pieces this large while more still arrive, so the
// final sync finds little left to write.
constexpr std::uint64_t kWritebackEvery = 8 * 1024 * 1024;
// The kept bytes of a resumed file are read back for the validators in pieces this large.
constexpr std::size_t kReadBackBytes = 1024 * 1024;

std::expected<platform::OutputFile, int> open_file(const fs::path& path, PartStart start) {
  switch (start) {
    case PartStart::resume:
      return platform::OutputFile::open_to_continue(path);
    case PartStart::empty:
      return platform::OutputFile::open_truncate(path);
    case PartStart::fresh:
      return platform::OutputFile::create_new(path);
  }
  std::unreachable();
}

// The counterpart of open_file for a held folder: `name` is the last name alone, looked up in the
// open folder instead of along a path.
std::expected<platform::OutputFile, int> open_file_in(const platform::OpenFolder& folder, const fs::path& name,
                                                      PartStart start) {
  switch (start) {
    case PartStart::resume:
      return folder.open_to_continue(name);
    case PartStart::empty:
      return folder.open_truncate(name);
    case PartStart::fresh:
      return folder.create_new(name);
  }
  std::unreachable();
}

}  // namespace

Sha256Validator::Sha256Validator(std::optional<std::string> expected, std::string mismatch)
    : expected_(std::move(expected)), mismatch_(std::move(mismatch)) {}

Status Sha256Validator::see(std::string_view bytes) {
  stream_.update(bytes);
  return {};
}

// The old digest is cleared too, so digest() cannot return that of bytes since emptied.
void Sha256Validator::restart() {
  stream_.restart();
  digest_.clear();
}

Status Sha256Validator::finish() {
  digest_ = stream_.finish_hex();
  if (expected_ && digest_ != *expected_) return fail(mismatch_);
  return {};
}

PartFileWords PartFileWords::naming(const fs::path& path, std::string_view open, std::string_view write,
                                    std::string_view finish, std::string_view reset) {
  const std::string name = path_text(path) + ": ";
  // An empty lead stays empty instead of becoming a bare path; the `source` and `discard` leads
  // are left empty for the caller to fill in.
  const auto lead = [&](std::string_view text) { return text.empty() ? std::string() : std::string(text) + name; };
  return PartFileWords{lead(open), lead(write), lead(finish), lead(reset), {}, {}};
}

Result<PartFile> PartFile::open(const fs::path& path, PartStart start, PartFileWords words,
                                std::vector<PartValidator*> validators) {
  auto file = open_file(path, start);
  if (!file) return fail(words.open + platform::file_error_text(file.error()));
  PartFile part(path, std::move(words), std::move(validators), std::move(*file));
  // Restarted before the kept bytes are fed, because validators belong to the caller and may still
  // hold what they saw of an earlier attempt.
  for (PartValidator* validator : part.validators_) validator->restart();
  if (start == PartStart::resume) {
    if (auto kept = part.feed_kept_bytes(); !kept) return fail(kept.error());
  }
  return part;
}

Result<PartFile> PartFile::open_in(std::shared_ptr<const platform::OpenFolder> folder, const fs::path& path,
                                   PartStart start, PartFileWords words, std::vector<PartValidator*> validators) {
  auto file = open_file_in(*folder, path.filename(), start);
  if (!file) return fail(words.open + platform::file_error_text(file.error()));
  PartFile part(path, std::move(words), std::move(validators), std::move(*file));
  // Set before anything can fail below, so that from here on the part file is reached through the
  // folder.
  part.folder_ = std::move(folder);
  for (PartValidator* validator : part.validators_) validator->restart();
  if (start == PartStart::resume) {
    if (auto kept = part.feed_kept_bytes(); !kept) return fail(kept.error());
  }
  return part;
}

// deferred_ is the first member, so settle_for_move runs before the others are taken: a piece in
// the pipeline points at the old object's file_ and validators_, and both must stay put until it
// has been shown. remove_when_dropped_ is switched off in the old object, or its destructor would
// remove the file the new one now owns.
PartFile::PartFile(PartFile&& other) noexcept
    : deferred_(other.settle_for_move()),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      words_(std::move(other.words_)),
      validators_(std::move(other.validators_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      written_back_(other.written_back_),
      buffer_(other.buffer_),
      system_copy_(other.system_copy_),
      finished_(other.finished_),
      published_(other.published_),
      remove_when_dropped_(std::exchange(other.remove_when_dropped_, false)) {}

PartFile::~PartFile() {
  // The pipeline may still be reading this file back.
  static_cast<void>(settle());
  if (remove_when_dropped_ && !published_) {
    static_cast<void>(file_.close());
    static_cast<void>(remove_part());
  }
}

std::expected<void, int> PartFile::remove_part() const {
  if (folder_) return folder_->remove(path_.filename());
  return platform::remove_file(path_);
}

std::unexpected<Failure> PartFile::failed(const std::string& lead, int error) const {
  return fail(lead + platform::file_error_text(error));
}

// Stops at the first refusal, so validators later in the list do not see these bytes.
Status PartFile::show(std::string_view bytes) {
  for (PartValidator* validator : validators_) {
    if (auto seen = validator->see(bytes); !seen) return seen;
  }
  return {};
}

// A failure carried over by a move is told first, and once. Otherwise pipeline_ is cleared before
// waiting, so each outcome is collected a single time and a second call returns at once.
Status PartFile::settle() {
  if (deferred_) {
    Failure failure = std::move(*deferred_);
    deferred_.reset();
    return fail(std::move(failure));
  }
  CopyPipeline* pipeline = std::exchange(pipeline_, nullptr);
  if (pipeline == nullptr) return {};
  auto outcome = pipeline->wait_idle();
  if (outcome.refusal) return fail(std::move(*outcome.refusal));
  if (outcome.error != 0) return failed(words_.write, outcome.error);
  return {};
}

// A piece still being shown reads the file this object is about to hand over: it is waited for,
// and its failure goes with the file.
std::optional<Failure> PartFile::settle_for_move() {
  if (auto settled = settle(); !settled) return std::move(settled.error());
  return std::nullopt;
}

// The bytes an earlier attempt left are the file's beginning: its length is where writing goes
// on, and every validator sees them before the new ones.
Status PartFile::feed_kept_bytes() {
  // Read back through the file just opened, never by its name again: the bytes the writes go on
  // from are the bytes the validators see.
  const auto identity = file_.identity();
  if (!identity) return failed(words_.open, platform::no_such_file_error());
  size_ = identity->size;
  if (!validators_.empty()) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBackBytes);
    std::uint64_t at = 0;
    while (at < size_) {
      auto got = file_.read_back(at, buffer.get(), kReadBackBytes);
      if (!got) return failed(words_.open, got.error());
      // The file ended before the length read above; size_ then becomes what was really read, so
      // that it matches what the validators saw.
      if (*got == 0) break;
      if (auto seen = show(std::string_view(buffer.get(), *got)); !seen) return seen;
      at += *got;
    }
    size_ = at;
  }
  // Kept bytes count as already handed to the disk; writeback starts with the new ones.
  written_back_ = size_;
  return {};
}

// Callers that read a piece back must take size_ as its offset before calling this. Three writes
// of 3 MiB leave 3, 6 and 9 MiB waiting; the third passes 8 MiB and hands over all 9 at once.
void PartFile::appended(std::uint64_t bytes) {
  size_ += bytes;
  if (size_ - written_back_ >= kWritebackEvery) {
    file_.start_writeback(written_back_, size_ - written_back_);
    written_back_ = size_;
  }
}

Status PartFile::write(std::string_view bytes) {
  // A copied piece may still be on its way through the validators on the other thread; these bytes
  // come after it in the file and must be seen after it.
  if (auto settled = settle(); !settled) return settled;
  // Shown before they are written, so bytes a validator refuses never reach the file.
  if (auto seen = show(bytes); !seen) return seen;
  if (auto written = file_.write_all(bytes); !written) return failed(words_.write, written.error());
  appended(bytes.size());
  return {};
}

// Success means the bytes were appended, not that the validators accepted them: a refusal of a
// full piece comes out of a later step that settles, at the latest finish. The source has ended
// when 0 is returned.
Result<std::size_t> PartFile::copy_from(platform::ReadFile& source, CopyPipeline& pipeline) {
  // Two pipelines would show pieces of one file side by side and out of order, so the old one is
  // emptied before a change.
  if (pipeline_ != nullptr && pipeline_ != &pipeline) {
    if (auto settled = settle(); !settled) return fail(settled.error());
  }
  if (system_copy_) {
    auto copied = file_.copy_from(source, kCopyPieceBytes);
    if (!copied && platform::copy_unsupported(copied.error())) {
      // Remembered for the rest of this file, so the system copy is not tried again for each
      // piece; the call below therefore goes straight to the buffers and recurses only once.
      system_copy_ = false;
      return copy_from(source, pipeline);
    }
    if (!copied) return failed(words_.write, copied.error());
    if (*copied == 0) return std::size_t{0};
    // A short piece is the end of the file, and a small file is one short piece.
    if (*copied < kCopyPieceBytes) {
      if (auto settled = settle(); !settled) return fail(settled.error());
      auto outcome = pipeline.show_here({validators_, nullptr, &file_, size_, *copied});
      if (outcome.refusal) return fail(std::move(*outcome.refusal));
      if (outcome.error != 0) return failed(words_.write, outcome.error);
      appended(*copied);
      return *copied;
    }
    // size_ is still the offset where this piece begins, as appended runs afterwards.
    pipeline.hand_over({validators_, nullptr, &file_, size_, *copied});
    pipeline_ = &pipeline;
    appended(*copied);
    return *copied;
  }
  char* buffer = pipeline.buffer(buffer_);
  auto read = source.read(buffer, kCopyPieceBytes);
  if (!read) return failed(words_.source, read.error());
  if (*read == 0) return std::size_t{0};
  // The buffer shown before this one may be filled again only once the pipeline is done with it;
  // handing this one over waits for exactly that.
  pipeline.hand_over({validators_, buffer, nullptr, 0, *read});
  // Set before the write, so that if the write fails, the next settle still waits for the thread
  // reading this buffer.
  pipeline_ = &pipeline;
  // The validators read the buffer while it is written to the file; neither changes it, so the two
  // can overlap.
  if (auto written = file_.write_all(std::string_view(buffer, *read)); !written) {
    return failed(words_.write, written.error());
  }
  // Pieces use buffers 0, 1, 0 and so on: the next read fills the one that the hand-over above has
  // just waited for.
  buffer_ ^= 1;
  appended(*read);
  return *read;
}

Status PartFile::reset() {
  if (auto settled = settle(); !settled) return settled;
  // The old file and the counters stay as they are unless the emptied file could be opened.
  auto emptied = folder_ ? folder_->open_truncate(path_.filename()) : platform::OutputFile::open_truncate(path_);
  if (!emptied) return failed(words_.reset, emptied.error());
  file_ = std::move(*emptied);
  size_ = 0;
  written_back_ = 0;
  for (PartValidator* validator : validators_) validator->restart();
  return {};
}

Status PartFile::finish(Flush flush) {
  // The last pieces may still be with the pipeline, and a validator can judge the whole only after
  // seeing them.
  if (auto settled = settle(); !settled) return settled;
  if (flush == Flush::now) {
    if (auto flushed = this->flush(); !flushed) return flushed;
  }
  for (PartValidator* validator : validators_) {
    if (auto passed = validator->finish(); !passed) return passed;
  }
  // Set only when every validator has passed; commit relies on it to skip a second finish, which
  // would ask the validators again.
  finished_ = true;
  return {};
}

Status PartFile::flush() {
  auto synced = file_.sync();
  // Closing is tried only after a successful sync, and a failure of either is told with the
  // `finish` lead.
  if (synced) synced = file_.close();
  if (!synced) return failed(words_.finish, synced.error());
  return {};
}

// Expects a file that finish has passed; commit is the call that looks at finished_.
Status PartFile::publish(const fs::path& destination, Flush flush, const std::function<void()>& moved) {
  const auto placed = [&] {
    // The held folder can serve only when both paths have the same parent as spelled; otherwise
    // the move goes by path.
    if (folder_ && destination.parent_path() == path_.parent_path()) {
      return replace_file_in(*folder_, path_, destination, flush == Flush::now, moved);
    }
    auto by_path = flush == Flush::now ? replace_file(path_, destination) : move_into_place(path_, destination);
    if (by_path && moved) moved();
    return by_path;
  }();
  if (!placed) return placed;
  // From here the destructor leaves the file alone, even after remove_when_dropped.
  published_ = true;
  return {};
}

Status PartFile::commit(const fs::path& destination) {
  if (!finished_) {
    if (auto done = finish(); !done) return done;
  }
  return publish(destination);
}

Status PartFile::discard() {
  if (auto settled = settle(); !settled) return settled;
  static_cast<void>(file_.close());
  // Cleared first, so the destructor does not try the removal a second time if it fails here.
  remove_when_dropped_ = false;
  if (auto removed = remove_part(); !removed) return failed(words_.discard, removed.error());
  return {};
}

Status PartFile::sync_group(std::span<PartFile* const> files) {
  if (files.empty()) return {};
  std::vector<const platform::OutputFile*> outputs;
  outputs.reserve(files.size());
  for (const PartFile* file : files) outputs.push_back(&file->file_);
  // The system's answer is a bare error number that does not say which file failed, so the first
  // one lends its words.
  if (auto synced = platform::sync_files(outputs); !synced) return files.front()->failed(files.front()->words_.finish, synced.error());
  return {};
}

Status PartFileGroup::add(PartFile& file) {
  // Kept as a copy, because the part file may be gone by the time the group is flushed.
  if (files_.size() == 0) failure_lead_ = file.words_.finish;
  if (auto taken = files_.add(std::move(file.file_)); !taken) return file.failed(file.words_.finish, taken.error());
  return {};
}

Status PartFileGroup::flush() {
  if (files_.size() == 0) return {};
  if (auto flushed = files_.flush(); !flushed) return fail(failure_lead_ + platform::file_error_text(flushed.error()));
  return {};
}

Status PartFile::publish(const fs::path& part, const fs::path& destination) { return replace_file(part, destination); }

}  // namespace velmoran
