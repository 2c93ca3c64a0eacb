#pragma once
// Failures are values: every fallible step returns the user-facing sentence.
#include <expected>
#include <string>

namespace velmoran {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace velmoran
