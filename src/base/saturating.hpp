#pragma once
// Byte totals that never wrap.
#include <cstdint>
#include <limits>

namespace velmoran {

// a + b, or the largest value when that does not fit.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace velmoran
