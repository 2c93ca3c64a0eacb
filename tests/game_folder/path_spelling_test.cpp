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

TEST_F(PathSpelling, AListedPathIsFoundInTheOneFolderOfEachNameTheListedFileSpellingFirst) {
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
      // In its folder the listed spelling of the file wins, then byte order.
      {{"Data/Patch-1.MPQ", "Data/PATCH-1.mpq", "data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/patch-1.mpq", "data/Patch-1.MPQ"}, "Data/Patch-1.MPQ", "Data/patch-1.mpq"},
      // One folder of each name is the folder, the client model's spelling first, whatever the
      // list spells: a file in a second one beside it is not the client's.
      {{"Data/other.MPQ", "data/patch-1.mpq"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/other.MPQ", "data/patch-1.mpq"}, "data/patch-1.mpq", "Data/patch-1.mpq"},
      {{"Data/other.MPQ"}, "data/ENUS/x.mpq", "Data/enUS/x.mpq"},
      {{"Data/expansion4.MPQ", "data/expansion4.mpq"}, "data/expansion4.mpq", "Data/expansion4.MPQ"},
      {{"Data/enUS/a.MPQ", "Data/enus/x.MPQ"}, "Data/ENUS/x.MPQ", "Data/enUS/x.MPQ"},
      // Otherwise byte order: upper case first.
      {{"data/patch-1.mpq", "DATA/PATCH-1.MPQ"}, "Data/Patch-1.MPQ", "DATA/PATCH-1.MPQ"},
      {{"interface/a.txt", "Interface/b.txt"}, "interface/a.txt", "Interface/a.txt"},
      // Nothing there: the listed spelling; letters outside ASCII are never folded.
      {{"Data/other.MPQ"}, "Data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {{"Data/\xC3\xA4.MPQ"}, "Data/\xC3\x84.MPQ", "Data/\xC3\x84.MPQ"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto folder = client_folder("case-" + std::to_string(n++));
    for (const std::string& file : c.files) folder.file(file);
    EXPECT_EQ(locate_listed_path(folder.root(), c.listed), folder.root() / c.found) << c.files.front() << " " << c.listed;
    EXPECT_EQ(PathSpellings().locate(folder.root(), c.listed), folder.root() / c.found) << c.files.front();
  }
}

// A link is never the listed file: under another spelling it is passed by.
TEST_F(PathSpelling, ALinkUnderAnotherSpellingIsNotTheListedFile) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("Data/other.MPQ").file("elsewhere.MPQ", "listed bytes");
  const fs::path root = folder.root();
  fs::create_symlink(root / "elsewhere.MPQ", root / "Data/Expansion1.mpq");
  EXPECT_EQ(locate_listed_path(root, "Data/expansion1.MPQ"), root / "Data/expansion1.MPQ");
  EXPECT_FALSE(PathSpellings().find(root, "Data/expansion1.MPQ"));
  folder.file("Data/EXPANSION1.MPQ", "a file");
  EXPECT_EQ(locate_listed_path(root, "Data/expansion1.MPQ"), root / "Data/EXPANSION1.MPQ");
}

TEST_F(PathSpelling, NewFoldersTakeTheClientModelsSpelling) {
  EXPECT_EQ(spelled_as_made("data/Expansion4.mpq"), "Data/Expansion4.mpq");
  EXPECT_EQ(spelled_as_made("DATA/enus/locale-enUS.MPQ"), "Data/enUS/locale-enUS.MPQ");
  EXPECT_EQ(spelled_as_made("wtf/Config.wtf"), "WTF/Config.wtf");
  EXPECT_EQ(spelled_as_made("interface/AddOns/x.toc"), "interface/AddOns/x.toc");
  EXPECT_EQ(spelled_as_made("data/interface/enus/x"), "Data/interface/enus/x");
  EXPECT_EQ(spelled_as_made("data"), "data");
  std::vector<std::string> spellings{"data", "DATA", "Data"};
  order_folder_spellings("", "data", spellings);
  EXPECT_EQ(spellings, (std::vector<std::string>{"Data", "DATA", "data"}));
  std::vector<std::string> locales{"enus", "ENUS", "enUS"};
  order_folder_spellings("data", "enUS", locales);
  EXPECT_EQ(locales, (std::vector<std::string>{"enUS", "ENUS", "enus"}));
  std::vector<std::string> others{"interface", "Interface"};
  order_folder_spellings("", "interface", others);
  EXPECT_EQ(others, (std::vector<std::string>{"Interface", "interface"}));
}

}  // namespace
// One index serves a whole pass while the pass itself changes the folder: what it placed under
// the listed spelling and what was removed since a folder was listed must be seen as they are now.
TEST_F(PathSpelling, OneIndexOverAPassSeesWhatThePassPlacedAndRemoved) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("Data/enUS/a.mpq", "old a").file("Data/enUS/b.mpq", "old b").file("Data/enUS/B.MPQ", "old B");
  const fs::path root = folder.root();
  PathSpellings spellings;
  // The first lookups list the folders; both spellings of b are there, byte order first.
  EXPECT_EQ(spellings.locate(root, "Data/enUS/a.MPQ"), root / "Data/enUS/a.mpq");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "Data/enUS/B.MPQ");
  // A spelling the listing named but that has gone since is passed by for the next one.
  fs::remove(root / "Data/enUS/B.MPQ");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "Data/enUS/b.mpq");
  fs::remove(root / "Data/enUS/b.mpq");
  EXPECT_EQ(spellings.locate(root, "Data/enUS/b.MPQ"), root / "Data/enUS/b.MPQ");
  // A file never there, in a folder listed before: the listed spelling, as without an index.
  EXPECT_EQ(spellings.locate(root, "Data/enUS/c.MPQ"), locate_listed_path(root, "Data/enUS/c.MPQ"));
}

}  // namespace velmoran
