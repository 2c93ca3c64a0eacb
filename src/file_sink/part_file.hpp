#pragma once
// The one way fetched or copied bytes reach the disk: a part file beside its destination that
// keeps what an earlier attempt wrote, hands its bytes to the disk while they still arrive, shows
// every byte to its validators in file order, and is moved over its destination only after every
// validator passed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "file_sink/copy_pipeline.hpp"
#include "file_sink/sha256.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"

namespace velmoran {

// Looks at every byte of a part file in order, from its first byte, and judges the whole.
class PartValidator {
 public:
  virtual ~PartValidator() = default;
  // The next bytes of the file; a failure refuses the write that brought them.
  virtual Status see(std::string_view bytes) = 0;
  // The part file was emptied: everything seen so far no longer counts.
  virtual void restart() = 0;
  // After the last byte: whether the whole passes.
  virtual Status finish() = 0;
};

// The SHA-256 of every byte. Passes when it equals the expected digest (64 lower-case
// hexadecimal digits), or whatever it is when none is expected; `mismatch` is the failure
// otherwise.
class Sha256Validator final : public PartValidator {
 public:
  explicit Sha256Validator(std::optional<std::string> expected = std::nullopt, std::string mismatch = {});

  Status see(std::string_view bytes) override;
  void restart() override;
  Status finish() override;
  // The digest of the whole file, 64 lower-case hexadecimal digits, once finish has run.
  const std::string& digest() const { return digest_; }

 private:
  std::optional<std::string> expected_;
  std::string mismatch_;
  Sha256Stream stream_;
  std::string digest_;
};

// How a part file's failures are told: each text comes before the system's error text and names
// the file ("{text}{system error text}").
struct PartFileWords {
  std::string open;     // it cannot be opened or created, or its kept bytes cannot be read
  std::string write;    // bytes cannot be written (or read back for the validators)
  std::string finish;   // it cannot be forced to disk or closed
  std::string reset;    // it cannot be emptied
  std::string source;   // the source of a copy cannot be read
  std::string discard;  // it cannot be removed

  // "{lead}{path}: " for the leads given.
  static PartFileWords naming(const std::filesystem::path& path, std::string_view open, std::string_view write,
                              std::string_view finish, std::string_view reset = {});
};

enum class PartStart {
  resume,  // keeps what it holds (created when missing); the validators see those bytes first
  empty,   // emptied (created when missing)
  fresh,   // a new file; fails (EEXIST) when anything of that name is there
};

// When a finished part file reaches the disk.
enum class Flush {
  now,         // forced to disk (and, once moved, its folder entry) before the call returns
  with_group,  // left open for one flush_group of many files
};

class PartFile {
 public:
  // Validators are the caller's and must outlive the part file's last write, copy or finish.
  static Result<PartFile> open(const std::filesystem::path& path, PartStart start, PartFileWords words,
                               std::vector<PartValidator*> validators = {});
  // A part file at `path` whose folder is `folder`, held open: it is opened as `start` says,
  // emptied, moved and removed through the folder, so no change of the folder's path can
  // redirect it, and a link at its name is never followed. A publish onto another folder goes by
  // path.
  static Result<PartFile> open_in(std::shared_ptr<const platform::OpenFolder> folder, const std::filesystem::path& path,
                                  PartStart start, PartFileWords words, std::vector<PartValidator*> validators = {});

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  const std::filesystem::path& path() const { return path_; }
  // The folder this part file was created in, held open; none for one opened by path.
  const std::shared_ptr<const platform::OpenFolder>& folder() const { return folder_; }
  // The bytes the file holds; right after a resuming open, where the rest continues.
  std::uint64_t size() const { return size_; }
  // From now on the file is removed when this object goes without having published it: for a
  // part file this run created and that no later run can resume.
  void remove_when_dropped() { remove_when_dropped_ = true; }

  // Shows the bytes to every validator, then appends them.
  Status write(std::string_view bytes);
  // Appends up to kCopyPieceBytes from `source` at its position: copied inside the system where
  // it can (the bytes never pass through this process, and a file system that shares blocks
  // shares them), otherwise through the pipeline's buffers. The pipeline shows the bytes the part
  // file now holds to the validators while the caller goes on. 0 at the end of the source.
  Result<std::size_t> copy_from(platform::ReadFile& source, CopyPipeline& pipeline);
  // Empties the file; the validators start again.
  Status reset();
  // Waits for the validators, brings the file to the disk as `flush` says, then asks every
  // validator in turn; the first refusal is the answer. Nothing is written afterwards.
  Status finish(Flush flush = Flush::now);
  // Forces a file finished with Flush::with_group to disk on its own, and closes it.
  Status flush();
  // The open file as it is now (none once closed): which file it is, its size and times.
  std::optional<platform::FileIdentity> identity() const { return file_.identity(); }
  // Moves the finished file over `destination` in one step; a failure ("Could not replace {}:
  // {}. The previous file was kept.") leaves both where they are. With Flush::with_group the
  // new folder entry reaches the disk with the group's flush. `moved`, when given, runs right
  // after the move: inside the held folder before anything is forced to disk, by path after.
  Status publish(const std::filesystem::path& destination, Flush flush = Flush::now,
                 const std::function<void()>& moved = {});
  // finish, then publish.
  Status commit(const std::filesystem::path& destination);
  // Removes the file; nothing is published.
  Status discard();

  // One flush for every file of a group finished with Flush::with_group, without closing them:
  // what was written reaches the disk before they are moved, and a second flush after the moves
  // brings the new folder entries there too.
  static Status sync_group(std::span<PartFile* const> files);

  // Moves a finished part file over its destination in one step, forced to disk; a failure
  // ("Could not replace {}: {}. The previous file was kept.") leaves both where they are. For a
  // part file that was proven complete after an earlier run wrote it.
  static Status publish(const std::filesystem::path& part, const std::filesystem::path& destination);

 private:
  friend class PartFileGroup;
  PartFile(std::filesystem::path path, PartFileWords words, std::vector<PartValidator*> validators,
           platform::OutputFile file)
      : path_(std::move(path)), words_(std::move(words)), validators_(std::move(validators)), file_(std::move(file)) {}

  std::unexpected<Failure> failed(const std::string& lead, int error) const;
  std::expected<void, int> remove_part() const;
  Status show(std::string_view bytes);
  Status feed_kept_bytes();
  // Waits for what the pipeline still shows of this file; its failure, if any.
  Status settle();
  std::optional<Failure> settle_for_move();
  void appended(std::uint64_t bytes);

  // A failure of the pipeline met while the file was handed over, told by the next step.
  std::optional<Failure> deferred_;
  std::filesystem::path path_;
  std::shared_ptr<const platform::OpenFolder> folder_;
  PartFileWords words_;
  std::vector<PartValidator*> validators_;
  platform::OutputFile file_;
  std::uint64_t size_ = 0;
  std::uint64_t written_back_ = 0;
  // The pipeline showing a piece of this file, until settled.
  CopyPipeline* pipeline_ = nullptr;
  int buffer_ = 0;
  bool system_copy_ = true;
  bool finished_ = false;
  bool published_ = false;
  bool remove_when_dropped_ = false;
};

// Part files finished and published with Flush::with_group that reach the disk with one flush
// (their contents and new folder entries alike), however many they are. Each is handed over once
// published, in the order they were opened, and its file is the group's from then on: where the
// system flushes whole file systems, the group closes it at once instead of holding it open.
class PartFileGroup {
 public:
  // Takes a published part file's file; a failure to close it names that file.
  Status add(PartFile& file);
  // The files added since the last flush, and how many of them are still open.
  std::size_t size() const { return files_.size(); }
  std::size_t open_files() const { return files_.open_files(); }
  // One flush for every file added since the last, then closes them; the first file added names
  // a failure.
  Status flush();

 private:
  platform::FlushGroup files_;
  std::string failure_lead_;
};

}  // namespace velmoran
