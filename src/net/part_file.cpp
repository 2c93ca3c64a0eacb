/*
 * Appends incoming bytes to a file on disk while the validators check the same bytes, then moves
 * the file over its destination. Opening restarts the validators and, on a resume, replays the
 * kept bytes to them, so they have seen the file from its start before the first write. Each write
 * goes to the validators first and to the disk second. Finishing syncs and closes before it asks
 * for verdicts, and committing publishes only after that has succeeded.
 */
#include "net/part_file.hpp"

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
      return platform::OutputFile::open_append(path);
    case PartStart::empty:
      return platform::OutputFile::open_truncate(path);
    case PartStart::fresh:
      return platform::OutputFile::create_new(path);
  }
  return std::unexpected(EINVAL);
}

}  // namespace

Sha256Validator::Sha256Validator(std::optional<std::string> expected, std::string mismatch)
    : expected_(std::move(expected)), mismatch_(std::move(mismatch)) {}

Status Sha256Validator::see(std::string_view bytes) {
  stream_.update(bytes);
  return {};
}

void Sha256Validator::restart() {
  stream_.restart();
  digest_.clear();
}

// The digest is stored before the comparison, so it can be read after a mismatch too. The
// comparison is exact, so an expected digest in upper case would not match.
Status Sha256Validator::finish() {
  digest_ = stream_.finish_hex();
  if (expected_ && digest_ != *expected_) return fail(mismatch_);
  return {};
}

Result<PartFile> PartFile::open(const fs::path& path, PartStart start, PartFileWords words,
                                std::vector<PartValidator*> validators) {
  // Opening comes before reading back: a resume creates a missing file here, so the read in
  // feed_kept_bytes finds an empty one instead of failing.
  auto file = open_file(path, start);
  if (!file) return fail(words.open + path_text(path) + ": " + platform::file_error_text(file.error()));
  PartFile part(path, std::move(words), std::move(validators), std::move(*file));
  // The parameter was moved from above, so the loop uses the part's own list.
  for (PartValidator* validator : part.validators_) validator->restart();
  if (start == PartStart::resume) {
    if (auto kept = part.feed_kept_bytes(); !kept) return fail(kept.error());
  }
  return part;
}

std::unexpected<Failure> PartFile::failed(const std::string& lead, int error) const {
  return fail(lead + path_text(path_) + ": " + platform::file_error_text(error));
}

Status PartFile::show(std::string_view bytes) {
  for (PartValidator* validator : validators_) {
    if (auto seen = validator->see(bytes); !seen) return seen;
  }
  return {};
}

// The bytes an earlier attempt left are the file's beginning: its length is where writing goes
// on, and every validator sees them before the new ones.
Status PartFile::feed_kept_bytes() {
  auto kept = platform::ReadFile::open(path_);
  if (!kept) return failed(words_.open, kept.error());
  auto identity = kept->identity();
  if (!identity) return failed(words_.open, identity.error());
  if (validators_.empty()) {
    // With no validator to feed, the length alone says where writing goes on, and the read is
    // saved.
    size_ = identity->size;
  } else {
    const auto buffer = std::make_unique<char[]>(kReadBackBytes);
    for (;;) {
      auto got = kept->read(buffer.get(), kReadBackBytes);
      if (!got) return failed(words_.open, got.error());
      if (*got == 0) break;
      if (auto seen = show(std::string_view(buffer.get(), *got)); !seen) return seen;
      size_ += *got;
    }
  }
  // Kept bytes do not count towards the next writeback; only bytes written from here on do.
  written_back_ = size_;
  return {};
}

Status PartFile::write(std::string_view bytes) {
  // A refusal returns before the file is touched, so refused bytes never reach it and the size
  // stays as it was.
  if (auto seen = show(bytes); !seen) return seen;
  if (auto written = file_.write_all(bytes); !written) return failed(words_.write, written.error());
  size_ += bytes.size();
  // With writes of 3 MiB, the third brings the gap to 9 MiB: that whole range is handed over and
  // the count starts again from there.
  if (size_ - written_back_ >= kWritebackEvery) {
    file_.start_writeback(written_back_, size_ - written_back_);
    written_back_ = size_;
  }
  return {};
}

Status PartFile::reset() {
  // If this open fails, the old handle, the size and the validators' progress all stay unchanged.
  auto emptied = platform::OutputFile::open_truncate(path_);
  if (!emptied) return failed(words_.reset, emptied.error());
  file_ = std::move(*emptied);
  size_ = 0;
  written_back_ = 0;
  for (PartValidator* validator : validators_) validator->restart();
  return {};
}

Status PartFile::finish() {
  auto synced = file_.sync();
  if (synced) synced = file_.close();
  if (!synced) return failed(words_.finish, synced.error());
  for (PartValidator* validator : validators_) {
    if (auto passed = validator->finish(); !passed) return passed;
  }
  finished_ = true;
  return {};
}

Status PartFile::commit(const fs::path& destination) {
  if (!finished_) {
    if (auto done = finish(); !done) return done;
  }
  return publish(path_, destination);
}

Status PartFile::publish(const fs::path& part, const fs::path& destination) { return replace_file(part, destination); }

}  // namespace velmoran
