/*
 * Reads pairs of name and value to the end and keeps two; both stay 0 where the file cannot be
 * opened.
 */
#include "support/process_io.hpp"

#include <fstream>
#include <string>

namespace velmoran::testing {

ProcessIo process_io() {
  std::ifstream io("/proc/self/io");
  ProcessIo counts;
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") counts.read = value;
    if (name == "wchar:") counts.written = value;
  }
  return counts;
}

}  // namespace velmoran::testing
