/*
 * Gathers a body in memory; a piece that would pass the limit is refused whole, leaving the
 * earlier text unchanged.
 */
#include "net/http_sink.hpp"

#include <utility>

namespace velmoran {

StringSink::StringSink(std::uint64_t max_bytes)
    : StringSink(max_bytes, Failure("the response body is longer than " + std::to_string(max_bytes) + " bytes")) {}

StringSink::StringSink(std::uint64_t max_bytes, Failure too_long)
    : max_bytes_(max_bytes), too_long_(std::move(too_long)) {}

Status StringSink::write(std::string_view bytes) {
  // Accepted pieces keep the text within the limit, so this subtraction cannot wrap.
  if (bytes.size() > max_bytes_ - text_.size()) return fail(too_long_);
  text_.append(bytes);
  return {};
}

}  // namespace velmoran
