// One rule for every whole-file read, by path and inside a held folder: a file up to the
// caller's bound comes whole, byte for byte; a longer one is refused before anything is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

struct BoundCase {
  const char* name;
  std::uint64_t size;
  std::uint64_t bound;
  bool read;
};

// Content that tells one place from another, larger than any one piece a read may take.
std::string content_of(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TEST(WholeFileBound, AFileUpToTheBoundIsReadWholeAndALongerOneRefused) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const BoundCase cases[] = {
      {"empty", 0, 0, true},
      {"one byte under", 200'000 - 1, 200'000, true},
      {"at the bound", 200'000, 200'000, true},
      {"one byte over", 200'000 + 1, 200'000, false},
      {"no bound", 300'000, UINT64_MAX, true},
      // Sparse: refused by its size alone, so nothing of it needs to be on the disk.
      {"far over", 2048 * kMiB, 16 * kMiB, false},
  };
  testing::ScratchFolder scratch;
  auto folder = OpenFolder::open(scratch.path());
  ASSERT_TRUE(folder) << folder.error();
  const std::function<std::expected<std::string, int>(const std::string&, std::uint64_t)> readers[] = {
      [&](const std::string& name, std::uint64_t bound) { return read_whole_file(scratch.path() / name, bound); },
      [&](const std::string& name, std::uint64_t bound) { return folder->read_file(name, bound); },
  };
  const char* reader_names[] = {"by path", "in a held folder"};
  for (const auto& c : cases) {
    const std::string name = std::string(c.name) + ".bin";
    std::string bytes;
    if (c.read) {
      bytes = content_of(c.size);
      testing::write_text(scratch.path() / name, bytes);
    } else {
      testing::write_text(scratch.path() / name, "");
      fs::resize_file(scratch.path() / name, c.size);
    }
    for (std::size_t r = 0; r < std::size(readers); ++r) {
      SCOPED_TRACE(std::string(c.name) + ", " + reader_names[r]);
      const auto whole = readers[r](name, c.bound);
      if (c.read) {
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->size(), bytes.size());
        EXPECT_TRUE(*whole == bytes);
      } else {
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), file_too_large_error());
      }
    }
  }
}

TEST(WholeFileBound, ARefusalSaysWhatTheBoundWas) {
  EXPECT_EQ(whole_file_error_text(file_too_large_error(), std::uint64_t{16} << 20),
            "the file is larger than 16 MiB, more than a file of its kind holds");
  EXPECT_EQ(whole_file_error_text(file_too_large_error(), 4096),
            "the file is larger than 4096 bytes, more than a file of its kind holds");
  EXPECT_EQ(whole_file_error_text(no_such_file_error(), 4096), file_error_text(no_such_file_error()));
}

}  // namespace
}  // namespace velmoran::platform
