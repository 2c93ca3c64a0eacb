/*
 * Checks which files below a client folder the walk lists, and which of those the scan reports as
 * extra once the hosted updates are taken into account. A test builds its folder on disk, calls
 * walk_client_folder or scan_extra_files, and compares paths relative to the root. Walk results
 * mostly pass through a helper that sorts them, so the order of the walk stays open, while scan
 * results are compared exactly as returned, so their order is part of what is checked. Tests that
 * need links or two spellings of one name skip where the file system cannot provide them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "game_folder/extra_files.hpp"
#include "game_folder/folder_walk.hpp"
#include "game_folder_test_support.hpp"
#include "app/operation_registry.hpp"
#include "support/links.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::hosted_entry;

class ClientWalk : public testing::GameFolderTest {
 protected:
  // Turns the absolute paths of a walk into sorted relative ones. The failure check is an EXPECT
  // because a gtest ASSERT needs a void function; after a failed walk the paths gathered so far
  // are still returned.
  std::vector<std::string> walked(const fs::path& folder) {
    std::vector<fs::path> files;
    auto ok = walk_client_folder(folder, files, nullptr);
    EXPECT_TRUE(ok) << ok.error();
    std::vector<std::string> relative;
    // The relative path is computed from the text alone, without looking at the disk. A file
    // reached through a linked folder therefore keeps the name of the link instead of the place it
    // points to.
    for (const auto& file : files) relative.push_back(file.lexically_relative(folder).string());
    std::sort(relative.begin(), relative.end());
    return relative;
  }
};

// Files count at the root, directly in Data, and directly in a locale folder of Data.
// Data/enUS/Sub is one level too deep, Data/Other is not a locale, and Interface, WTF and Cache
// are not entered.
TEST_F(ClientWalk, ListsOnlyTheClientFolders) {
  auto folder = client_folder();
  folder.file("Wow.exe")
      .file("Data/expansion4.MPQ")
      .file("Data/enUS/locale-enUS.MPQ")
      .file("Data/enUS/Sub/deep.MPQ")
      .file("Data/Other/x.MPQ")
      .file("Data/zhTW/y.dll")
      .file("Interface/AddOns/a.dll")
      .file("WTF/Config.wtf")
      .file("Cache/WDB/z.wdb");
  // A symbolic link to a file is left out of the list, but a hard link is an ordinary directory
  // entry and is listed like any other file.
  VELMORAN_FILE_LINK_OR_SKIP(folder.path("Wow.exe"), folder.path("linked.dll"));
  fs::create_hard_link(folder.path("Wow.exe"), folder.path("hard.dll"));
  EXPECT_EQ(walked(folder.root()), (std::vector<std::string>{"Data/enUS/locale-enUS.MPQ", "Data/expansion4.MPQ",
                                                              "Data/zhTW/y.dll", "Wow.exe", "hard.dll"}));
}

// Neither a missing root nor a missing Data folder is an error: the first gives an empty list, the
// second just the files of the root.
TEST_F(ClientWalk, MissingFoldersAreNoFailure) {
  EXPECT_TRUE(walked(scratch() / "nowhere").empty());
  auto folder = client_folder();
  folder.file("Wow.exe");
  EXPECT_EQ(walked(folder.root()), (std::vector<std::string>{"Wow.exe"}));
}

TEST_F(ClientWalk, LinkedDataFolderIsListedThroughTheLink) {
  auto real = client_folder("real");
  real.file("Data/expansion4.MPQ");
  auto folder = client_folder();
  VELMORAN_FOLDER_LINK_OR_SKIP(real.path("Data"), folder.path("Data"));
  EXPECT_EQ(walked(folder.root()), (std::vector<std::string>{"Data/expansion4.MPQ"}));
}

// A missing Data folder is accepted, but a regular file under that name is an error that names the
// path. Error 20 is ENOTDIR, raised when the file is opened as a directory.
TEST_F(ClientWalk, DataThatIsAFileFailsButFoldersBelowItAreMissing) {
  auto folder = client_folder();
  folder.file("Data");
  std::vector<fs::path> files;
  auto ok = walk_client_folder(folder.root(), files, nullptr);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "Could not inspect client folder " + folder.path("Data").string() +
                            ": Not a directory (os error 20)");
}

TEST_F(ClientWalk, AppendsAndCountsFromTheCallersList) {
  auto folder = client_folder();
  folder.file("a.dll").file("Data/b.MPQ");
  DownloadCancelFlag flag;
  auto reporter = create_progress_reporter(app(), flag);
  // The two earlier paths need not exist. They must stay at the front, so two files found make
  // four entries, and the first report already counts 2 as processed.
  std::vector<fs::path> files{"/earlier/one", "/earlier/two"};
  ASSERT_TRUE(walk_client_folder(folder.root(), files, &reporter));
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], "/earlier/one");
  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "operation-progress");
  // No operation was begun, so the id is null, and the total is null because a walk cannot know it
  // beforehand. Dumping the path as JSON gives it the same quoting and escaping as the payload.
  EXPECT_EQ(events.front().payload, "{\"operationId\":null,\"phase\":\"inspecting\",\"currentFilePath\":" +
                                        nlohmann::json(folder.root().string()).dump() +
                                        ",\"processedFiles\":2,\"totalFiles\":null}");
}

// The flag is looked at before the first report and the first listing, so a walk that is already
// cancelled leaves both the list and the sink empty.
TEST_F(ClientWalk, StopsBeforeListingWhenCancelled) {
  auto folder = client_folder();
  folder.file("a.dll");
  DownloadCancelFlag flag;
  flag.set(true);
  auto reporter = create_progress_reporter(app(), flag);
  std::vector<fs::path> files;
  auto ok = walk_client_folder(folder.root(), files, &reporter);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, kOperationCancelled);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ClientWalk, DataAndLocaleFoldersAreWalkedUnderEverySpelling) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.file("Data/a.MPQ").file("data/b.MPQ").file("DATA/enus/c.MPQ").file("Data/ENUS/d.MPQ").file("Data/enUS/e.MPQ");
  // Names are compared as a whole apart from letter case: Datum and enUSx merely begin like a
  // wanted folder and are not entered.
  folder.file("Datum/f.MPQ").file("Data/enUSx/g.MPQ");
  EXPECT_EQ(walked(folder.root()), (std::vector<std::string>{"DATA/enus/c.MPQ", "Data/ENUS/d.MPQ", "Data/a.MPQ",
                                                              "Data/enUS/e.MPQ", "data/b.MPQ"}));
  // The overload filling WalkedFile supplies the relative path itself. It has to agree with the
  // one the helper derives from the full path.
  std::vector<WalkedFile> files;
  ASSERT_TRUE(walk_client_folder(folder.root(), files, nullptr));
  std::vector<std::string> relative;
  for (const WalkedFile& file : files) relative.push_back(file.relative);
  std::sort(relative.begin(), relative.end());
  EXPECT_EQ(relative, walked(folder.root()));
}

class ExtraFileScan : public testing::GameFolderTest {};

// Under another letter case a client file is still that file; beside its listed spelling it is a
// second copy, which the game does not take, and so extra.
TEST_F(ExtraFileScan, AClientFileUnderAnotherLetterCaseIsExtraOnlyBesideItsListedSpelling) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  // The files added to a complete client, and those of them the scan must report.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {{"Data/EXPANSION1.mpq", "data/patch-velmoran-1.mpq", "Data/ENUS/Patch-enUS-Velmoran-1.MPQ"}, {}},
      {{"Data/expansion1.MPQ", "Data/EXPANSION1.mpq"}, {"Data/EXPANSION1.mpq"}},
      {{"Data/Patch-Velmoran-1.MPQ", "data/patch-velmoran-1.mpq"}, {"data/patch-velmoran-1.mpq"}},
      {{"Data/enUS/Patch-enUS-Velmoran-1.MPQ", "Data/ENUS/Patch-enUS-Velmoran-1.MPQ"},
       {"Data/ENUS/Patch-enUS-Velmoran-1.MPQ"}},
      // Both in a second folder beside the client's own Data: neither is the client's file.
      {{"DATA/expansion1.MPQ", "data/expansion1.MPQ"}, {"DATA/expansion1.MPQ", "data/expansion1.MPQ"}},
  };
  const std::vector<FileEntry> updates{hosted_entry("Data/Patch-Velmoran-1.MPQ"),
                                       hosted_entry("Data/enUS/Patch-enUS-Velmoran-1.MPQ")};
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets a folder of its own, so files of one row cannot become the second spelling in
    // the next.
    auto folder = client_folder("case-" + std::to_string(n++));
    folder.client();
    for (const std::string& file : c.files) folder.file(file);
    auto extra = scan_extra_files(folder.root(), updates, nullptr);
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(*extra, c.extra) << c.files.front();
  }
}

// Of the files missing from the result, some have another extension, two lie where the walk does
// not go, and the rest are known client files or hosted updates. The file named just .dll is
// reported although std::filesystem sees no extension in such a name.
TEST_F(ExtraFileScan, FindsUnknownDllAndMpqFiles) {
  auto folder = client_folder();
  folder.client()
      .file("Wow.exe")
      .file("d3d9.dll")
      .file(".dll")
      .file("notes.txt")
      .file("Data/Patch-Custom.MPQ")
      .file("Data/Z.MPQ")
      .file("Data/a.MPQ")
      .file("Data/enUS/x.dll")
      .file("Data/enUS/realmlist.wtf")
      .file("Data/enUS/Sub/deep.MPQ")
      .file("Data/deDE/patch-deDE-9.MPQ")
      .file("Interface/AddOns/addon.dll")
      .file("Data/wow-update-base-17898.MPQ")
      .file("Battle.net.dll")
      .file("Data/patch-hosted.mpq")
      .file("Data/enUS/hosted-enus.mpq")
      .file("Data/deDE/hosted-dede.mpq")
      .file("Data/game-file.dll");
  // Hosted paths match in any letter case and with backslashes, so the first two entries spare
  // their files. The deDE entry does not: Data/deDE/hosted-dede.mpq is still reported.
  std::vector<FileEntry> updates{hosted_entry("DATA/PATCH-HOSTED.MPQ"), hosted_entry("Data\\enUS\\Hosted-enUS.mpq"),
                                 hosted_entry("Data/deDE/hosted-deDE.mpq")};
  auto extra = scan_extra_files(folder.root(), updates, nullptr);
  ASSERT_TRUE(extra) << extra.error();
  // The order is by byte value, which puts capitals first: Data/Z.MPQ comes before Data/a.MPQ.
  EXPECT_EQ(*extra, (std::vector<std::string>{".dll", "Data/Patch-Custom.MPQ", "Data/Z.MPQ", "Data/a.MPQ",
                                              "Data/deDE/hosted-dede.mpq", "Data/deDE/patch-deDE-9.MPQ",
                                              "Data/enUS/x.dll", "Data/game-file.dll", "d3d9.dll"}));
}

TEST_F(ExtraFileScan, EmptyOrMissingFolderHasNone) {
  auto missing = scan_extra_files(scratch() / "nowhere", {}, nullptr);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto folder = client_folder();
  folder.file("custom.dll");
  EXPECT_EQ(*scan_extra_files(folder.root(), {}, nullptr), (std::vector<std::string>{"custom.dll"}));
}

// The two parent steps only lead back to the root, yet the path is refused. The test puts no file
// in the folder, so the failure comes from the update list itself.
TEST_F(ExtraFileScan, UnsafeHostedUpdateFailsTheScan) {
  auto folder = client_folder();
  auto extra = scan_extra_files(folder.root(), {hosted_entry("Data/enUS/../../x.MPQ")}, nullptr);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message, "Manifest path escapes game directory: Data/enUS/../../x.MPQ");
}

}  // namespace
}  // namespace velmoran
