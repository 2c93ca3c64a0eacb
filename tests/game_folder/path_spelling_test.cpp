#include "game_folder/path_spelling.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "game_folder_test_support.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class PathSpelling : public testing::GameFolderTest {
 protected:
  // Every file below the folder, relative, sorted.
  static std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(PathSpelling, AListedPathIsFoundUnderAnyLetterCaseTheListedSpellingFirst) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  struct Case {
    std::vector<std::string> files;
    std::string listed;
    std::string found;
  };
  const Case cases[] = {
      {{"Data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/PATCH-1.mpq"}, "Data/Patch-1.MPQ", "Data/PATCH-1.mpq"},
      {{"data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "data/Patch-1.MPQ"},
      {{"data/patch-1.mpq"}, "Data/Patch-1.MPQ", "data/patch-1.mpq"},
      {{"Data/ENUS/x.MPQ"}, "Data/enUS/x.MPQ", "Data/ENUS/x.MPQ"},
      // The listed spelling wins, at every level; a listed folder without the file is passed by.
      {{"Data/Patch-1.MPQ", "Data/PATCH-1.mpq", "data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/other.MPQ", "data/patch-1.mpq"}, "Data/Patch-1.MPQ", "data/patch-1.mpq"},
      {{"Data/patch-1.mpq", "data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "Data/patch-1.mpq"},
      // Otherwise byte order: upper case first.
      {{"data/patch-1.mpq", "DATA/PATCH-1.MPQ"}, "Data/Patch-1.MPQ", "DATA/PATCH-1.MPQ"},
      // Nothing there: the listed spelling; letters outside ASCII are never folded.
      {{"Data/other.MPQ"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/\xC3\xA4.MPQ"}, "Data/\xC3\x84.MPQ", "Data/\xC3\x84.MPQ"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto folder = client_folder("case-" + std::to_string(n++));
    for (const std::string& file : c.files) folder.file(file);
    EXPECT_EQ(locate_listed_path(folder.root(), c.listed), folder.root() / c.found) << c.files.front();
  }
}

TEST_F(PathSpelling, TheReplacedSpellingGoesWithTheFoldersItLeavesEmpty) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("Data/Patch-1.MPQ", "new").file("data/patch-1.mpq", "old").file("Data/ENUS/x.MPQ", "old");
  folder.file("Data/enUS/x.MPQ", "new").file("DATA/y.MPQ", "old").file("DATA/other.MPQ", "kept");
  folder.file("Data/y.MPQ", "new").file("Data/Z.MPQ", "old").file("Data/z.MPQ", "new");
  const fs::path root = folder.root();
  for (const auto& [replaced, placed] : std::vector<std::pair<std::string, std::string>>{
           {"data/patch-1.mpq", "Data/Patch-1.MPQ"},
           {"Data/ENUS/x.MPQ", "Data/enUS/x.MPQ"},
           {"DATA/y.MPQ", "Data/y.MPQ"},
           {"Data/Z.MPQ", "Data/z.MPQ"},
           // The same path, and a path with nothing left: nothing to do.
           {"Data/z.MPQ", "Data/z.MPQ"},
           {"data/gone.MPQ", "Data/gone.MPQ"}}) {
    auto removed = remove_replaced_spelling(root, root / replaced, root / placed);
    EXPECT_TRUE(removed) << removed.error();
  }
  EXPECT_EQ(files_below(root), (std::vector<std::string>{"DATA/other.MPQ", "Data/Patch-1.MPQ", "Data/enUS/x.MPQ",
                                                         "Data/y.MPQ", "Data/z.MPQ"}));
  EXPECT_FALSE(fs::exists(root / "data"));
  EXPECT_FALSE(fs::exists(root / "Data/ENUS"));
  EXPECT_EQ(testing::read_text(root / "Data/z.MPQ"), "new");
}

TEST_F(PathSpelling, AReplacedSpellingThatIsTheSameFileOrALinkIsKept) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("Data/Patch-1.MPQ", "new");
  const fs::path root = folder.root();
  fs::create_directories(root / "data");
  fs::create_hard_link(root / "Data/Patch-1.MPQ", root / "data/patch-1.mpq");
  EXPECT_TRUE(remove_replaced_spelling(root, root / "data/patch-1.mpq", root / "Data/Patch-1.MPQ"));
  EXPECT_TRUE(fs::exists(root / "data/patch-1.mpq"));
  fs::remove(root / "data/patch-1.mpq");
  folder.file("elsewhere.MPQ", "kept");
  fs::create_symlink(root / "elsewhere.MPQ", root / "data/patch-1.mpq");
  EXPECT_TRUE(remove_replaced_spelling(root, root / "data/patch-1.mpq", root / "Data/Patch-1.MPQ"));
  EXPECT_TRUE(fs::is_symlink(root / "data/patch-1.mpq"));
  EXPECT_EQ(testing::read_text(root / "elsewhere.MPQ"), "kept");
}

}  // namespace
// One index serves a whole pass while the pass itself changes the folder: what it placed under
// the listed spelling and what it removed since a folder was listed must be seen as they are now.
TEST_F(PathSpelling, OneIndexOverAPassSeesWhatThePassPlacedAndRemoved) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("data/enus/a.mpq", "old a").file("data/enus/b.mpq", "old b").file("data/enus/B.MPQ", "old B");
  const fs::path root = folder.root();
  PathSpellings spellings;
  // The first lookups list the folders; both spellings of b are there, byte order first.
  EXPECT_EQ(spellings.locate(root, "Data/enUS/a.MPQ"), root / "data/enus/a.mpq");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "data/enus/B.MPQ");
  // The pass places a under its listed spelling and removes the old one.
  folder.file("Data/enUS/a.MPQ", "new a");
  ASSERT_TRUE(remove_replaced_spelling(root, root / "data/enus/a.mpq", root / "Data/enUS/a.MPQ"));
  EXPECT_EQ(spellings.locate(root, "Data/enUS/a.MPQ"), root / "Data/enUS/a.MPQ");
  // A spelling the listing named but that has gone since is passed by for the next one.
  fs::remove(root / "data/enus/B.MPQ");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "data/enus/b.mpq");
  fs::remove(root / "data/enus/b.mpq");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "Data/enUS/b.MPQ");
  // A file never there, in a folder listed before: the listed spelling, as without an index.
  EXPECT_EQ(spellings.locate(root, "Data/enUS/c.MPQ"), locate_listed_path(root, "Data/enUS/c.MPQ"));
}

}  // namespace velmoran
