#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins_linux.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Whatever lies under the name, a read answers at once with the bytes of a regular file or with
// a refusal, and holds at most the limit in memory.
TEST(WholeFileRead, OnlyARegularFileWithinTheLimitIsRead) {
  testing::ScratchFolder scratch;
  const std::uint64_t limit = 1000;
  const auto stand_ins = testing::stand_ins_for_a_file(limit + 1);
  const int refusals[] = {not_a_file_error(), not_a_file_error(), folder_as_file_error(), file_too_large_error()};
  ASSERT_EQ(stand_ins.size(), std::size(refusals));
  for (std::size_t i = 0; i < stand_ins.size(); ++i) {
    SCOPED_TRACE(stand_ins[i].name);
    const fs::path at = scratch / ("entry-" + std::to_string(i));
    stand_ins[i].place(at);
    const auto whole = read_whole_file(at, limit);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), refusals[i]);
    if (i != 3) {
      const auto tail = read_file_tail(at, 10);
      ASSERT_FALSE(tail);
      EXPECT_EQ(tail.error(), refusals[i]);
    }
  }

  const std::string exact(limit, 'x');
  write_text(scratch / "exact", exact);
  EXPECT_EQ(read_whole_file(scratch / "exact", limit).value_or(""), exact);
  fs::create_symlink(scratch / "exact", scratch / "link to exact");
  EXPECT_EQ(read_whole_file(scratch / "link to exact", limit).value_or(""), exact);
  EXPECT_EQ(read_file_tail(scratch / "link to exact", 3).value_or(FileTail{}).bytes, "xxx");
  EXPECT_TRUE(is_no_such_file(read_whole_file(scratch / "absent", limit).error()));
  // The system's own files that tell no size are read to their end, past the first room made.
  EXPECT_TRUE(read_whole_file("/proc/self/stat", limit).value_or("").starts_with(std::to_string(::getpid()) + " "));
  // smaps is far longer than the first room whatever the process has mapped.
  const auto maps = read_whole_file("/proc/self/smaps", 16 << 20);
  ASSERT_TRUE(maps) << maps.error();
  EXPECT_GT(maps->size(), 4096u);
  EXPECT_TRUE(maps->ends_with("\n"));
}

}  // namespace
}  // namespace velmoran::platform
