/*
 * Tests the moving of listed game update files into a fresh, uniquely named folder under
 * _savedData. Tests lay out a small game folder, run the retirement on a list of relative paths,
 * then compare the result and the files left on disk. Some outcomes are kept apart: absent files
 * are passed over, refused locations are reported while the rest still moves, and links, folders,
 * exchanged folders or a cancel fail the whole run. The fixture's cancel flag goes into each run,
 * so a test that wants a cancel sets it beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_update/update_retirement.hpp"
#include "game_update_test_support.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/links.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class UpdateRetirementTest : public testing::UpdateTest {
 protected:
  Result<UpdateRetirement> retire(const std::vector<std::string>& paths) {
    return retire_update_files(game(), paths, flag_);
  }
  // Gives an empty list when _savedData does not exist, so a test can also ask after a run that
  // moved nothing.
  std::vector<std::string> retirement_folders() const {
    if (!fs::exists(game() / "_savedData")) return {};
    return testing::folder_names(game() / "_savedData");
  }
  // googletest builds a new fixture object for each test, so a flag set in one test does not
  // cancel the next.
  DownloadCancelFlag flag_;
};

TEST_F(UpdateRetirementTest, MovesTheListedFilesIntoOneNewFolderKeepingTheirPaths) {
  game_.file("Data/Old-A.MPQ", "a").file("Data/enUS/Old-B.MPQ", "b").file("Data/Current.MPQ", "c");
  // The second entry names the first file again in another case and with a backslash, and the last
  // names no file. Neither may fail the run or add a refusal.
  auto moved = retire({"Data/Old-A.MPQ", "data\\old-a.mpq", "Data\\enUS\\Old-B.MPQ", "Data/Absent.MPQ"});
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(moved->folder);
  EXPECT_TRUE(moved->refusals.empty());
  const std::string name = moved->folder->filename().string();
  const std::string prefix = "Retired patches ";
  // The prefix is 16 characters long and the suffix is 16 lowercase hex digits, so the whole name
  // has 32.
  ASSERT_EQ(name.size(), prefix.size() + 16) << name;
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << name;
  EXPECT_EQ(moved->folder->parent_path(), game() / "_savedData");
  EXPECT_EQ(read_text(*moved->folder / "Data/Old-A.MPQ"), "a");
  EXPECT_EQ(read_text(*moved->folder / "Data/enUS/Old-B.MPQ"), "b");
  EXPECT_FALSE(fs::exists(game() / "Data/Old-A.MPQ"));
  EXPECT_FALSE(fs::exists(game() / "Data/enUS/Old-B.MPQ"));
  EXPECT_EQ(read_text(game() / "Data/Current.MPQ"), "c");

  // A second run makes its own folder and never writes into the first.
  game_.file("Data/Old-A.MPQ", "again");
  auto second = retire({"Data/Old-A.MPQ"});
  ASSERT_TRUE(second && second->folder);
  EXPECT_NE(*second->folder, *moved->folder);
  EXPECT_EQ(retirement_folders().size(), 2u);
  // Still "a" and not "again": the second file with the same relative path landed in the second
  // folder.
  EXPECT_EQ(read_text(*moved->folder / "Data/Old-A.MPQ"), "a");
}

TEST_F(UpdateRetirementTest, NothingToMoveMakesNoFolder) {
  // The first pass gives an empty list, the second a list whose files are all absent. Both succeed
  // without a folder, and _savedData itself is not created for them.
  for (const std::vector<std::string>& paths : {std::vector<std::string>{}, {"Data/Gone.MPQ", "Data/enUS/Gone.MPQ"}}) {
    auto moved = retire(paths);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->folder, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(game() / "_savedData"));
}

TEST_F(UpdateRetirementTest, RefusedLocationsStayInPlaceAndTheRestIsMoved) {
  game_.file("Interface/AddOns/x.lua", "addon").file("Data/enUS/realmlist.wtf", "realm").file("Data/Old.MPQ", "o");
  auto moved = retire({"Interface/AddOns/x.lua", "Data/Old.MPQ", "Data/enUS/realmlist.wtf"});
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(moved->folder);
  // Two of the three paths are refused, yet the result is a success: a refusal is data for the
  // caller, not an error. Refusals follow the order of the list, so the first is the add-on file.
  EXPECT_EQ(moved->refusals.size(), 2u);
  EXPECT_EQ(moved->refusals[0],
            "Could not safely save the retired game update file: Interface/AddOns/x.lua. The file stays where it is "
            "and is no longer treated as an update file.");
  EXPECT_EQ(read_text(game() / "Interface/AddOns/x.lua"), "addon");
  EXPECT_EQ(read_text(game() / "Data/enUS/realmlist.wtf"), "realm");
  EXPECT_EQ(read_text(*moved->folder / "Data/Old.MPQ"), "o");
}

TEST_F(UpdateRetirementTest, AFolderOrALinkStopsTheRunBeforeAnythingMoves) {
  game_.file("Data/Old.MPQ", "o").folder("Data/Folder.MPQ").file("Data/Target.MPQ", "t");
  VELMORAN_FILE_LINK_OR_SKIP(game() / "Data/Target.MPQ", game() / "Data/Link.MPQ");

  // The movable file comes first in the list on purpose. It can only stay in place if every path
  // is checked before the first move.
  auto folder = retire({"Data/Old.MPQ", "Data/Folder.MPQ"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "The retired game update path is not a regular file: " +
                                        (game() / "Data/Folder.MPQ").string() +
                                        ". The installed update record has been kept.");

  // The destination guard refuses links before the file-type test is reached, and its message holds.
  auto link = retire({"Data/Old.MPQ", "Data/Link.MPQ"});
  ASSERT_FALSE(link);
  // The expected text is taken from the guard itself, so rewording its message does not break this
  // test.
  EXPECT_EQ(link.error().message, check_destination_path(game(), game() / "Data/Link.MPQ").error().message);
  // is_symlink looks at the link itself, whereas exists would follow it to Target.MPQ and pass for
  // a different reason.
  EXPECT_TRUE(fs::is_symlink(game() / "Data/Link.MPQ"));
  EXPECT_EQ(read_text(game() / "Data/Old.MPQ"), "o");
  EXPECT_TRUE(retirement_folders().empty());
}

TEST_F(UpdateRetirementTest, ALinkedFolderAboveAFileIsRefusedByTheGuard) {
  testing::ClientFixture outside(scratch / "Outside");
  outside.file("Old.MPQ", "outside");
  // The link is created inside Data, so that folder has to exist first.
  fs::create_directories(game() / "Data");
  VELMORAN_FOLDER_LINK_OR_SKIP(outside.root(), game() / "Data/Linked");
  auto moved = retire({"Data/Linked/Old.MPQ"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_text(outside.root() / "Old.MPQ"), "outside");
}

// A folder the run holds, exchanged for an outside folder right before the change the run makes
// in it (the retirement folder made in the saved-data folder, the file moved out of its own): the
// change is refused with one sentence that says so, and neither the folder that went away nor the
// one put in its place gains or loses anything.
TEST_F(UpdateRetirementTest, AnExchangedFolderGivesUpNothing) {
  // Wine finds the names of a held folder by the path it was opened at, wherever it went since.
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  // Shared by both answers and left without a full stop, because only the second answer ends with
  // one.
  const std::string moved_words = "was moved or replaced while the launcher was using it; leave the game folder's "
                                  "folders where they are and try again";
  struct Case {
    const char* change;
    const char* exchanged;  // below the game folder
    std::string answer;
  };
  const Case cases[] = {
      {"make the retirement folder", "_savedData",
       "Could not prepare a folder for retired game update files: its folder or one above it " + moved_words},
      {"move the retired file", "Data", "The folder " + (game() / "Data").string() + " " + moved_words + "."},
  };
  for (const Case& c : cases) {
    // Each case starts from nothing, since the exchange of the previous one left folders in other
    // places. remove_all does not fail on a path that is absent, as in the first pass.
    fs::remove_all(game());
    fs::remove_all(scratch / "away");
    fs::remove_all(scratch / "Outside");
    game_.file("Data/Old.MPQ", "mine").file("_savedData/README.txt", "note");
    testing::ClientFixture outside(scratch / "Outside");
    outside.file("Old.MPQ", "theirs");
    const auto theirs = testing::tree_of(outside.root());
    HeldFolders held(game());
    // Both folders are opened through held before the exchange, so the run starts with folders
    // whose paths have since come to name something else.
    auto found = held.place("Data/Old.MPQ", nullptr);
    auto saved = held.folder("_savedData", nullptr);
    ASSERT_TRUE(found && found->folder && saved && saved->folder) << c.change;
    if (!testing::exchange_folder(game() / c.exchanged, scratch / "away", outside.root())) {
      GTEST_SKIP() << "this system does not move a folder held open";
    }
    // Taken after the exchange, so a later difference can only come from the run and not from the
    // test's own moves.
    const auto gone = testing::tree_of(scratch / "away");
    const auto rest = testing::tree_of(game());
    // This overload takes the folders already held, which leaves room for the exchange between
    // opening and use. The fixture's retire() passes no held folders, so it cannot set up this
    // order.
    auto moved = retire_update_files(held, game(), {"Data/Old.MPQ"}, flag_);
    ASSERT_FALSE(moved) << c.change;
    EXPECT_EQ(moved.error().message, c.answer) << c.change;
    EXPECT_EQ(testing::tree_of(scratch / "away"), gone) << c.change;
    // The outside folder now stands at the exchanged path, so it is compared there with the tree
    // recorded before it was moved.
    EXPECT_EQ(testing::tree_of(game() / c.exchanged), theirs) << c.change;
    // With _savedData exchanged, the run fails before making anything, so the whole game tree must
    // match. With Data exchanged, the retirement folder already exists when the move fails, and a
    // full comparison would not hold.
    if (std::string_view(c.exchanged) == "_savedData") {
      EXPECT_EQ(testing::tree_of(game()), rest) << c.change;
    } else {
      // The run's own new folder, made before the move, holds nothing.
      for (const std::string& folder : retirement_folders()) {
        EXPECT_FALSE(fs::exists(game() / "_savedData" / folder / "Data/Old.MPQ")) << folder;
      }
    }
  }
}

TEST_F(UpdateRetirementTest, ACancelStopsBeforeTheNextFile) {
  game_.file("Data/Old.MPQ", "o");
  flag_.set(true);
  auto moved = retire({"Data/Old.MPQ"});
  ASSERT_FALSE(moved);
  // A cancel comes back as an error, and cancelled() lets a caller tell it from a real failure.
  EXPECT_TRUE(moved.error().cancelled());
  EXPECT_EQ(moved.error().message, "Operation cancelled");
  EXPECT_TRUE(fs::exists(game() / "Data/Old.MPQ"));
}

TEST_F(UpdateRetirementTest, TheLoggedFormWritesWhereFilesWentAndWhatStayed) {
  game_.file("Data/Old.MPQ", "o").file("WTF/Config.wtf", "keep");
  auto location = retire_update_files_logged(app(), game(), {"Data/Old.MPQ", "WTF/Config.wtf"}, flag_);
  ASSERT_TRUE(location) << location.error();
  // The first star opens the result and the second the optional inside it, which is empty when
  // nothing was moved.
  ASSERT_TRUE(*location);
  const std::string log = read_text(scratch / "data" / "saved-data.log");
  EXPECT_NE(log.find("  Could not safely save the retired game update file: WTF/Config.wtf. The file stays where "
                     "it is and is no longer treated as an update file.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  Retired update files moved to " + **location + "\n"), std::string::npos) << log;

  // The first run already took this file away, so the list now names only an absent one. Such a
  // run succeeds and adds nothing to the log, which must equal the text read earlier.
  auto nothing = retire_update_files_logged(app(), game(), {"Data/Old.MPQ"}, flag_);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_EQ(read_text(scratch / "data" / "saved-data.log"), log);
}

}  // namespace
}  // namespace velmoran
