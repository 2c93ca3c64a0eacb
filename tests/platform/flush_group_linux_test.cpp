#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/read_file.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

std::size_t open_files_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A group of written and moved files holds open one file of each file system it flushes, not one
// per file, so that a group of thousands of small files fits in the default limit of 1,024 open
// files; its flush closes that one too, and every file holds what was written under its new name.
// The files alternate between the scratch folder and a memory file system where there is one.
TEST(FlushGroup, HoldsOneFileOpenForEachFileSystem) {
  testing::ScratchFolder scratch;
  std::vector<fs::path> folders{scratch.path()};
  std::error_code ec;
  const fs::path memory = fs::path("/dev/shm") / scratch.path().filename();
  if (fs::create_directory(memory, ec)) {
    const auto here = read_entry_identity(scratch.path());
    const auto there = read_entry_identity(memory);
    if (here && there && here->volume != there->volume) folders.push_back(memory);
  }
  constexpr int kFiles = 1500;
  FlushGroup group;
  const std::size_t before = open_files_of_this_process();
  for (int i = 0; i < kFiles; ++i) {
    const fs::path target = folders[static_cast<std::size_t>(i) % folders.size()] / ("file-" + std::to_string(i));
    auto part = OutputFile::create_new(target.string() + ".part");
    ASSERT_TRUE(part) << file_error_text(part.error());
    ASSERT_TRUE(part->write_all("bytes of " + std::to_string(i)));
    ASSERT_TRUE(move_replacing(target.string() + ".part", target));
    ASSERT_TRUE(group.add(std::move(*part)));
  }
  EXPECT_EQ(group.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(group.open_files(), folders.size());
  EXPECT_EQ(open_files_of_this_process(), before + folders.size());
  ASSERT_TRUE(group.flush());
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(group.open_files(), 0u);
  EXPECT_EQ(open_files_of_this_process(), before);
  for (int i = 0; i < kFiles; ++i) {
    const fs::path target = folders[static_cast<std::size_t>(i) % folders.size()] / ("file-" + std::to_string(i));
    EXPECT_EQ(testing::read_text(target), "bytes of " + std::to_string(i)) << target;
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
  }
  if (folders.size() > 1) fs::remove_all(memory, ec);
}

}  // namespace
}  // namespace velmoran::platform
