/*
 * Checks that a read-only mapping shows a file's exact bytes, survives being moved, and is refused
 * with the system's error number for anything but an existing regular file.
 */
#include "platform/file_mapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

class FileMappingTest : public testing::ScratchTest {};

TEST_F(FileMappingTest, AMappingShowsTheWholeFile) {
  std::string bytes;
  // The length is no multiple of 4096, so the view must end at the file's last byte and not at a
  // page boundary.
  for (int i = 0; bytes.size() < 3 * 4096 + 7; ++i) bytes += std::to_string(i) + ";";
  bytes[5] = '\0';  // any byte, not text
  // The empty file is a case of its own because systems refuse to map zero bytes, yet opening it
  // must succeed with an empty view.
  for (const std::string& content : {bytes, std::string()}) {
    SCOPED_TRACE(content.size());
    testing::write_text(scratch / "package", content);
    auto mapping = ReadOnlyMapping::open(scratch / "package");
    ASSERT_TRUE(mapping) << mapping.error();
    EXPECT_EQ(mapping->bytes(), content);
    ReadOnlyMapping moved = std::move(*mapping);
    EXPECT_EQ(moved.bytes(), content);
  }
}

TEST_F(FileMappingTest, OnlyAnExistingRegularFileIsMapped) {
  std::filesystem::create_directory(scratch / "folder");
  struct Case {
    const char* name;
    int error;
  };
#ifdef _WIN32
  // Windows does not open a folder as a file at all.
  const int not_a_file = folder_as_file_error();
#else
  // POSIX lets a folder be opened for reading, so the refusal has its own number here.
  const int not_a_file = EINVAL;
#endif
  for (const Case& c : {Case{"missing", no_such_file_error()}, Case{"folder", not_a_file}}) {
    auto mapping = ReadOnlyMapping::open(scratch / c.name);
    ASSERT_FALSE(mapping) << c.name;
    EXPECT_EQ(mapping.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmoran::platform
