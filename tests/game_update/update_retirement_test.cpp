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
  std::vector<std::string> retirement_folders() const {
    if (!fs::exists(game() / "_savedData")) return {};
    return testing::folder_names(game() / "_savedData");
  }
  DownloadCancelFlag flag_;
};

TEST_F(UpdateRetirementTest, MovesTheListedFilesIntoOneNewFolderKeepingTheirPaths) {
  game_.file("Data/Old-A.MPQ", "a").file("Data/enUS/Old-B.MPQ", "b").file("Data/Current.MPQ", "c");
  auto moved = retire({"Data/Old-A.MPQ", "data\\old-a.mpq", "Data\\enUS\\Old-B.MPQ", "Data/Absent.MPQ"});
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(moved->folder);
  EXPECT_TRUE(moved->refusals.empty());
  const std::string name = moved->folder->filename().string();
  const std::string prefix = "Retired patches ";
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
  EXPECT_EQ(read_text(*moved->folder / "Data/Old-A.MPQ"), "a");
}

TEST_F(UpdateRetirementTest, NothingToMoveMakesNoFolder) {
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

  auto folder = retire({"Data/Old.MPQ", "Data/Folder.MPQ"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "The retired game update path is not a regular file: " +
                                        (game() / "Data/Folder.MPQ").string() +
                                        ". The installed update record has been kept.");

  // The destination guard refuses links before the file-type test is reached, and its message holds.
  auto link = retire({"Data/Old.MPQ", "Data/Link.MPQ"});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, check_destination_path(game(), game() / "Data/Link.MPQ").error().message);
  EXPECT_TRUE(fs::is_symlink(game() / "Data/Link.MPQ"));
  EXPECT_EQ(read_text(game() / "Data/Old.MPQ"), "o");
  EXPECT_TRUE(retirement_folders().empty());
}

TEST_F(UpdateRetirementTest, ALinkedFolderAboveAFileIsRefusedByTheGuard) {
  testing::ClientFixture outside(scratch / "Outside");
  outside.file("Old.MPQ", "outside");
  fs::create_directories(game() / "Data");
  VELMORAN_FOLDER_LINK_OR_SKIP(outside.root(), game() / "Data/Linked");
  auto moved = retire({"Data/Linked/Old.MPQ"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_text(outside.root() / "Old.MPQ"), "outside");
}

// The folder of a retired file, held by the run, moved away with an outside folder put in its
// place before the move: nothing is moved from either, and the run stops with the guard's message.
TEST_F(UpdateRetirementTest, AnExchangedFolderGivesUpNothing) {
  // Wine finds the names of a held folder by the path it was opened at, wherever it went since.
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  game_.file("Data/Old.MPQ", "mine");
  testing::ClientFixture outside(scratch / "Outside");
  outside.file("Old.MPQ", "theirs");
  HeldFolders held(game());
  auto found = held.place("Data/Old.MPQ", nullptr);
  ASSERT_TRUE(found && found->folder);
  if (!testing::exchange_folder(game() / "Data", scratch / "away", outside.root())) {
    GTEST_SKIP() << "this system does not move a folder held open";
  }
  auto moved = retire_update_files(held, game(), {"Data/Old.MPQ"}, flag_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "This destination contains a linked or redirected path: " +
                                       (game() / "Data").string() + ". Choose a folder without directory links.");
  EXPECT_EQ(read_text(game() / "Data/Old.MPQ"), "theirs");
  EXPECT_EQ(read_text(scratch / "away/Old.MPQ"), "mine");
  // The run's own new folder holds nothing.
  for (const std::string& folder : retirement_folders()) {
    EXPECT_FALSE(fs::exists(game() / "_savedData" / folder / "Data/Old.MPQ")) << folder;
  }
}

TEST_F(UpdateRetirementTest, ACancelStopsBeforeTheNextFile) {
  game_.file("Data/Old.MPQ", "o");
  flag_.set(true);
  auto moved = retire({"Data/Old.MPQ"});
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().cancelled());
  EXPECT_EQ(moved.error().message, "Operation cancelled");
  EXPECT_TRUE(fs::exists(game() / "Data/Old.MPQ"));
}

TEST_F(UpdateRetirementTest, TheLoggedFormWritesWhereFilesWentAndWhatStayed) {
  game_.file("Data/Old.MPQ", "o").file("WTF/Config.wtf", "keep");
  auto location = retire_update_files_logged(app(), game(), {"Data/Old.MPQ", "WTF/Config.wtf"}, flag_);
  ASSERT_TRUE(location) << location.error();
  ASSERT_TRUE(*location);
  const std::string log = read_text(scratch / "data" / "saved-data.log");
  EXPECT_NE(log.find("  Could not safely save the retired game update file: WTF/Config.wtf. The file stays where "
                     "it is and is no longer treated as an update file.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  Retired update files moved to " + **location + "\n"), std::string::npos) << log;

  auto nothing = retire_update_files_logged(app(), game(), {"Data/Old.MPQ"}, flag_);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_EQ(read_text(scratch / "data" / "saved-data.log"), log);
}

}  // namespace
}  // namespace velmoran
