/*
 * Checks copying from an open file into a new output file through the platform's in-place copy.
 * The copy runs piece by piece until it reports zero bytes, then the result is read back through
 * the handle still open for writing, and once more by path after closing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/read_file.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

class FileCopyTest : public testing::ScratchTest {};

// Pieces smaller than the file, a last piece that is short, then the end.
TEST_F(FileCopyTest, CopiesInPiecesAndReadsBackWhatWasCopied) {
  std::string bytes;
  for (int i = 0; i < 10'000; ++i) bytes += std::to_string(i * 7919) + ",";
  testing::write_text(scratch / "source.bin", bytes);
  auto source = ReadFile::open_without_following(scratch / "source.bin");
  ASSERT_TRUE(source);
  auto part = OutputFile::create_new(scratch / "copy.part");
  ASSERT_TRUE(part);

  // A third rounded up past the even split: 100 bytes would give pieces of 34, 34 and 32, so the
  // last is short.
  const std::size_t piece = bytes.size() / 3 + 1;
  std::size_t total = 0;
  for (;;) {
    auto copied = part->copy_from(*source, piece);
    if (!copied && copy_unsupported(copied.error())) GTEST_SKIP() << "this file system does not copy in place";
    ASSERT_TRUE(copied) << copied.error();
    if (*copied == 0) break;
    // A call may copy less than asked, so the total adds up what was reported.
    EXPECT_LE(*copied, piece);
    total += *copied;
  }
  EXPECT_EQ(total, bytes.size());

  std::string back(bytes.size(), '\0');
  auto read = part->read_back(0, back.data(), back.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes.size());
  EXPECT_EQ(back, bytes);
  // Past the end there is less, and nothing at all beyond it.
  auto tail = part->read_back(bytes.size() - 5, back.data(), 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, 5u);
  EXPECT_EQ(back.substr(0, 5), bytes.substr(bytes.size() - 5));
  auto beyond = part->read_back(bytes.size() + 10, back.data(), 100);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(*beyond, 0u);

  ASSERT_TRUE(part->close());
  EXPECT_EQ(testing::read_text(scratch / "copy.part"), bytes);
}

}  // namespace
}  // namespace velmoran::platform
