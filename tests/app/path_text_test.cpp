#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/unicode_text.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// A name outside ASCII reaches the file system as the same characters and comes back unchanged,
// on Windows (UTF-16 paths) as on Linux (byte paths).
TEST(PathText, UnicodeNamesSurviveTheFileSystem) {
  testing::ScratchFolder scratch;
  const char* names[] = {"café.txt", "Ωμέγα", "日本語.mpq", "emoji 😀.wtf"};
  for (const char* name : names) {
    const fs::path path = scratch.path() / utf8_path(name);
    testing::write_text(path, name);
    EXPECT_EQ(path_text(path.filename()), name);
  }
  std::vector<std::string> listed = testing::folder_names(scratch.path());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
#ifdef _WIN32
  EXPECT_EQ(utf8_path("café.txt").native(), L"caf\u00e9.txt");
  // An unpaired surrogate in a Windows name is shown as U+FFFD.
  EXPECT_EQ(path_text(fs::path(std::wstring(L"a\xD800.txt"))), "a\xEF\xBF\xBD.txt");
#endif
}

}  // namespace
}  // namespace velmoran
