#pragma once
// What this process has read and written through the system so far (Linux /proc/self/io), for
// tests that show how much a piece of work reads or writes. A test asserts on the difference of
// two readings around the work it looks at.
#include <cstdint>

namespace velmoran::testing {

struct ProcessIo {
  // Bytes passed through read(2) and write(2) and their kin, page cache or not.
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

ProcessIo process_io();

}  // namespace velmoran::testing
