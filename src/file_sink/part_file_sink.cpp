/*
 * Passes body pieces to a part file, keeping the total within a byte limit and giving unclassified
 * file failures the caller's kind.
 */
#include "file_sink/part_file_sink.hpp"

#include <utility>

namespace velmoran {

PartFileSink::PartFileSink(PartFile& file, std::uint64_t max_bytes, Failure too_long, FailureKind file_kind)
    : file_(file), max_bytes_(max_bytes), too_long_(std::move(too_long)), file_kind_(file_kind) {}

Status PartFileSink::write(std::string_view bytes) {
  // written_ never exceeds max_bytes_, so this subtraction cannot wrap, whereas adding the two
  // sizes could overflow.
  if (bytes.size() > max_bytes_ - written_) return fail(too_long_);
  if (auto done = file_.write(bytes); !done) {
    Failure failure = std::move(done.error());
    if (failure.kind == FailureKind::other) failure.kind = file_kind_;
    return fail(std::move(failure));
  }
  written_ += bytes.size();
  return {};
}

}  // namespace velmoran
