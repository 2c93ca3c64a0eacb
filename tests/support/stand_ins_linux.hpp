#pragma once
// What can lie under the name of a file the launcher keeps instead of the file: the entries a
// careless or hostile program can leave there. Each would stall or exhaust a reader that opens
// and reads whatever it finds: a pipe nobody writes to, a device that never ends, a folder, a
// file far larger than any the launcher writes (sparse, so it costs no disk).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace velmoran::testing {

struct StandIn {
  std::string name;
  std::function<void(const std::filesystem::path&)> place;
};

inline std::vector<StandIn> stand_ins_for_a_file(std::uint64_t oversized_bytes) {
  namespace fs = std::filesystem;
  return {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a folder", [](const fs::path& at) { write_text(at / "kept" / "note.txt", "not the launcher's"); }},
      {"an oversized file",
       [oversized_bytes](const fs::path& at) {
         write_text(at, "{");
         fs::resize_file(at, oversized_bytes);
       }},
  };
}

}  // namespace velmoran::testing
