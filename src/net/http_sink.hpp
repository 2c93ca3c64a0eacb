#pragma once
// Where a response's body goes. Every request of the HTTPS client hands its body to one sink,
// piece by piece in order: a bounded text here, or a part file (file_sink/part_file_sink.hpp).
// A sink's refusal ends the request with that failure, its kind kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace velmoran {

class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The next piece of the body; a failure ends the request with it.
  virtual Status write(std::string_view bytes) = 0;
};

// The body as text, up to `max_bytes`: a longer body is refused with `too_long` (by default
// "the response body is longer than {max_bytes} bytes").
class StringSink final : public HttpSink {
 public:
  explicit StringSink(std::uint64_t max_bytes);
  StringSink(std::uint64_t max_bytes, Failure too_long);

  Status write(std::string_view bytes) override;
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::uint64_t max_bytes_;
  Failure too_long_;
  std::string text_;
};

}  // namespace velmoran
