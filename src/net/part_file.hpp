#pragma once
// The one way fetched or copied bytes reach the disk: a part file beside its destination that
// keeps what an earlier attempt wrote, hands its bytes to the disk while they still arrive, shows
// every byte to its validators in file order, and is moved over its destination only after every
// validator passed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/sha256.hpp"
#include "platform/files.hpp"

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

// How a part file's failures begin: "{lead}{part file path}: {system error text}".
struct PartFileWords {
  std::string open;    // it cannot be opened or created, or its kept bytes cannot be read
  std::string write;   // bytes cannot be written
  std::string finish;  // it cannot be forced to disk or closed
  std::string reset;   // it cannot be emptied
};

enum class PartStart {
  resume,  // keeps what it holds (created when missing); the validators see those bytes first
  empty,   // emptied (created when missing)
  fresh,   // a new file; fails (EEXIST) when anything of that name is there
};

class PartFile {
 public:
  // Validators are the caller's and must outlive the part file.
  static Result<PartFile> open(const std::filesystem::path& path, PartStart start, PartFileWords words,
                               std::vector<PartValidator*> validators = {});

  PartFile(PartFile&&) noexcept = default;
  PartFile& operator=(PartFile&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  // The bytes the file holds; right after a resuming open, where the rest continues.
  std::uint64_t size() const { return size_; }

  // Shows the bytes to every validator, then appends them.
  Status write(std::string_view bytes);
  // Empties the file; the validators start again.
  Status reset();
  // Forces the file to disk and closes it, then asks every validator in turn; the first refusal
  // is the answer. Nothing is written afterwards.
  Status finish();
  // finish, then publish.
  Status commit(const std::filesystem::path& destination);

  // Moves a finished part file over its destination in one step, forced to disk; a failure
  // ("Could not replace {}: {}. The previous file was kept.") leaves both where they are. For a
  // part file that was proven complete after an earlier run wrote it.
  static Status publish(const std::filesystem::path& part, const std::filesystem::path& destination);

 private:
  PartFile(std::filesystem::path path, PartFileWords words, std::vector<PartValidator*> validators,
           platform::OutputFile file)
      : path_(std::move(path)), words_(std::move(words)), validators_(std::move(validators)), file_(std::move(file)) {}

  std::unexpected<Failure> failed(const std::string& lead, int error) const;
  Status show(std::string_view bytes);
  Status feed_kept_bytes();

  std::filesystem::path path_;
  PartFileWords words_;
  std::vector<PartValidator*> validators_;
  platform::OutputFile file_;
  std::uint64_t size_ = 0;
  std::uint64_t written_back_ = 0;
  bool finished_ = false;
};

}  // namespace velmoran
