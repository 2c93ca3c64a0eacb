#pragma once
// A response's body into a part file: the one sink through which fetched bytes reach the disk,
// shown to the part file's validators as they arrive.
#include <cstdint>

#include "base/result.hpp"
#include "file_sink/part_file.hpp"
#include "net/http_sink.hpp"

namespace velmoran {

class PartFileSink final : public HttpSink {
 public:
  // At most `max_bytes` of body are written; more is refused with `too_long`, before any of it
  // reaches the file. A failure of the part file itself comes with `file_kind`: what the caller's
  // rules make of a file that cannot be written.
  PartFileSink(PartFile& file, std::uint64_t max_bytes, Failure too_long,
               FailureKind file_kind = FailureKind::other);

  Status write(std::string_view bytes) override;
  // The body bytes written so far.
  std::uint64_t written() const { return written_; }

 private:
  PartFile& file_;
  std::uint64_t max_bytes_;
  Failure too_long_;
  FailureKind file_kind_;
  std::uint64_t written_ = 0;
};

}  // namespace velmoran
