#pragma once
// The random source of temporary file names and generations: uniformly random 64-bit numbers
// from a per-thread generator seeded from the operating system. Not for keys or secrets.
#include <cstdint>

namespace velmoran::platform {

std::uint64_t next_random_u64();

}  // namespace velmoran::platform
