/*
 * Draws 64-bit numbers from one Mersenne Twister per thread, so calls take no lock.
 */
#include "platform/random.hpp"

#include <random>

namespace velmoran::platform {

std::uint64_t next_random_u64() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;  // the system's random source (getrandom)
    // A single 32-bit draw would allow only 2^32 sequences.
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

}  // namespace velmoran::platform
