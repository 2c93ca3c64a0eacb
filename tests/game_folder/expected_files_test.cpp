/*
 * Checks how expected_client_files turns a distribution list and a locale into the files a game
 * folder should hold. The entries of game_files and then updates are normalised, filtered by
 * locale and merged by path, and the tests compare the order, the source and the untouched listed
 * entry of what comes out. A list is accepted or refused as a whole: one bad path, or one name the
 * launcher needs for its own work, gives an error whose text is compared word for word.
 */
#include <gtest/gtest.h>

#include "game_folder/expected_files.hpp"
#include "support/client_fixture.hpp"

namespace velmoran {
namespace {

using testing::hosted_entry;

// Keeps the order of the input, so a comparison with this list also checks the place of each file
// and not just its presence.
std::vector<std::string> paths_of(const std::vector<ExpectedFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path.relative());
  return paths;
}

// An empty list is a success with no files, not an error.
TEST(ExpectedFiles, EmptyListGivesNoFiles) {
  auto files = expected_client_files({}, "enUS");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// With "enUS" both deDE entries drop out, whichever separator they were listed with, while files
// outside a locale folder stay. Five entries leave three.
TEST(ExpectedFiles, KeepsTheFolderLocaleAndNormalisesPaths) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Data/deDE/locale-deDE.MPQ"), hosted_entry("Data\\enUS\\realmlist.wtf", 7),
                     hosted_entry("Data\\deDE\\x"), hosted_entry("Data/expansion4.MPQ"), hosted_entry("Wow.exe")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/enUS/realmlist.wtf", "Data/expansion4.MPQ", "Wow.exe"}));
  // The first result comes from game_files[1], because game_files[0] belongs to deDE. Its download
  // uses the normalised path with forward slashes, while the entry keeps the backslashes of the
  // list.
  const ExpectedFile& realmlist = files->front();
  EXPECT_EQ(realmlist.download(), (FileToDownload{"Data/enUS/realmlist.wtf", "game-files", 7, list.game_files[1].hash}));
  EXPECT_EQ(realmlist.entry, list.game_files[1]);
  EXPECT_EQ(realmlist.entry.path, "Data\\enUS\\realmlist.wtf");
}

// Paths are matched after normalising and without regard to ASCII letter case, game_files before
// updates. The first entry fixes the place and the last one gives the spelling, source, size and
// hash: Data/expansion4.MPQ with size 10 becomes data/Expansion4.mpq with size 20, still at index
// 0. Eight entries leave five files.
TEST(ExpectedFiles, LaterDuplicateWinsInTheFirstPlace) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Data/expansion4.MPQ", 10), hosted_entry("./Wow.exe", 1), hosted_entry("Wow.exe", 2),
                     hosted_entry("Data/enUS/X.MPQ", 3)};
  list.updates = {hosted_entry("data/Expansion4.mpq", 20,
                               "1111111111111111111111111111111111111111111111111111111111111111"),
                  hosted_entry("data/ENUS/x.mpq", 4), hosted_entry("Data/Ä.MPQ"), hosted_entry("Data/ä.MPQ")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_TRUE(files) << files.error();
  // "Ä" and "ä" stay two files, so the matching does not fold letters beyond ASCII.
  EXPECT_EQ(paths_of(*files),
            (std::vector<std::string>{"data/Expansion4.mpq", "Wow.exe", "data/ENUS/x.mpq", "Data/Ä.MPQ", "Data/ä.MPQ"}));
  EXPECT_EQ((*files)[0].source, "updates");
  EXPECT_EQ((*files)[0].entry.size, 20u);
  EXPECT_EQ((*files)[0].entry.hash, list.updates[0].hash);
  // Both spellings of Wow.exe come from game_files, so the later entry also wins within one list.
  EXPECT_EQ((*files)[1].entry.size, 2u);
  EXPECT_EQ((*files)[1].entry.path, "Wow.exe");
}

// The refused path starts in the folder of another locale, which would otherwise be left out. The
// path check must therefore not depend on the locale filter, and the good Wow.exe does not rescue
// the list.
TEST(ExpectedFiles, AnyUnsafePathFailsTheWholeList) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Wow.exe")};
  list.updates = {hosted_entry("Data/deDE/../x")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message, "Manifest path escapes game directory: Data/deDE/../x");
  // Normalising "./" leaves nothing, which has a message of its own.
  list.updates = {hosted_entry("./")};
  EXPECT_EQ(expected_client_files(list, "enUS").error().message, "Manifest path is empty");
}

// The launcher downloads X into X.part, copies it into .X.velmoran-clone.part and keeps its
// setup record and short-lived probes directly in the folder: a listed file of such a name
// would be taken for the launcher's own and replaced or removed.
TEST(ExpectedFiles, AListedWorkingNameOfTheLauncherFailsTheWholeList) {
  const std::string rename_both = "; the update service must rename one of them before these files can be installed.";
  const std::string rename_it = "; the update service must rename that file before these files can be installed.";
  // The owner is the file being installed and is named first, whichever of the two was listed
  // first. The first two cases swap the order and expect the same text.
  auto part = [&](std::string owner, std::string other) {
    return "The update server lists both " + owner + " and " + other + ", but the launcher downloads " + owner +
           " into " + other + " before it puts it in place" + rename_both;
  };
  auto copy = [&](std::string owner, std::string other) {
    return "The update server lists both " + owner + " and " + other + ", but the launcher copies " + owner +
           " into " + other + " before it puts it in place" + rename_both;
  };
  auto folder = [&](std::string path, std::string use) {
    return "The update server lists " + path + ", a name the launcher uses " + use + rename_it;
  };
  struct Case {
    std::vector<std::string> game_files;
    std::vector<std::string> updates;
    std::string refusal;  // empty: accepted
  };
  // Names are matched without regard to letter case, but messages keep the listed spelling. The
  // random part of a probe or record name is 16 hex digits: one ending in "g" or with only 15
  // digits is accepted. The number in a Config.wtf name must be a plain unsigned 64-bit value:
  // 18446744073709551615 is refused as the launcher's, while one more, a leading zero, a minus
  // sign or no digits at all make it an ordinary name.
  const Case cases[] = {
      {{}, {"Data/Patch-Extra.MPQ", "Data/Patch-Extra.MPQ.part"},
       part("Data/Patch-Extra.MPQ", "Data/Patch-Extra.MPQ.part")},
      {{}, {"Data/Patch-Extra.MPQ.part", "Data/Patch-Extra.MPQ"},
       part("Data/Patch-Extra.MPQ", "Data/Patch-Extra.MPQ.part")},
      {{"Data/enUS/x.MPQ"}, {"data/ENUS/X.mpq.PART"}, part("Data/enUS/x.MPQ", "data/ENUS/X.mpq.PART")},
      {{}, {"Data/Patch-Velmoran-1.MPQ", "Data/.Patch-Velmoran-1.MPQ.velmoran-clone.part"},
       copy("Data/Patch-Velmoran-1.MPQ", "Data/.Patch-Velmoran-1.MPQ.velmoran-clone.part")},
      {{"Wow.exe"}, {".WOW.EXE.Velmoran-Clone.part"}, copy("Wow.exe", ".WOW.EXE.Velmoran-Clone.part")},
      {{}, {".velmoran-setup-incomplete"}, folder(".velmoran-setup-incomplete", "to mark a setup that has not finished")},
      {{}, {"./.Velmoran-Setup-Incomplete"},
       folder(".Velmoran-Setup-Incomplete", "to mark a setup that has not finished")},
      {{".velmoran-setup-record-0123456789abcdef.tmp"}, {},
       folder(".velmoran-setup-record-0123456789abcdef.tmp", "while it saves the record of a setup")},
      {{}, {".velmoran-write-check-0123456789ABCDEF.tmp"},
       folder(".velmoran-write-check-0123456789ABCDEF.tmp", "to test that the game folder can be written")},
      // Config.wtf is replaced through ".Config.wtf.{n}.tmp", and leftovers of that name are removed.
      {{}, {"WTF/.Config.wtf.12345.tmp"},
       folder("WTF/.Config.wtf.12345.tmp", "while it saves the game's settings in WTF/Config.wtf")},
      {{"wtf/.CONFIG.WTF.18446744073709551615.TMP"}, {},
       folder("wtf/.CONFIG.WTF.18446744073709551615.TMP", "while it saves the game's settings in WTF/Config.wtf")},
      // Names the launcher never uses, and working names of files the list does not hold.
      {{}, {"Data/Patch-Extra.MPQ.part"}, ""},
      {{}, {"Data/Patch-Extra.MPQ", "Data/.Patch-Extra.MPQ.part", "Data/Patch-Extra.MPQ.velmoran-clone.part"}, ""},
      {{}, {"Data/Patch-Extra.MPQ", "Data/.Patch-Extra.MPQ.velmoran-clone.part.part"}, ""},
      {{}, {"Data/.velmoran-setup-incomplete", "Data/.velmoran-write-check-0123456789abcdef.tmp"}, ""},
      {{}, {".velmoran-write-check-0123456789abcdeg.tmp", ".velmoran-setup-record-0123456789abcde.tmp"}, ""},
      {{}, {"WTF/.Config.wtf.012.tmp", "WTF/.Config.wtf.18446744073709551616.tmp", "WTF/.Config.wtf..tmp"}, ""},
      {{}, {".Config.wtf.1.tmp", "WTF/Account/.Config.wtf.1.tmp", "WTF/.Config.wtf.-1.tmp", "WTF/Config.wtf"}, ""},
      // A file of another locale is never written into this folder.
      {{}, {"Data/deDE/x.MPQ", "Data/deDE/x.MPQ.part"}, ""},
  };
  for (const Case& c : cases) {
    ListDistributionResult list;
    for (const std::string& path : c.game_files) list.game_files.push_back(hosted_entry(path));
    for (const std::string& path : c.updates) list.updates.push_back(hosted_entry(path));
    auto files = expected_client_files(list, "enUS");
    if (c.refusal.empty()) {
      EXPECT_TRUE(files) << files.error();
    } else {
      // Stops the test at the first list wrongly accepted, since error() is read next. The cases
      // have no names, so the expected refusal is printed to tell which one failed.
      ASSERT_FALSE(files) << c.refusal;
      EXPECT_EQ(files.error().message, c.refusal);
    }
  }
}

}  // namespace
}  // namespace velmoran
