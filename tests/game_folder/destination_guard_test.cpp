/*
 * Tests the checks that stand between a file update and the disk: that a destination stays inside
 * the game folder without passing through links, and that no game client runs from it. A single
 * path can be judged on its own, or a pass can use HeldFolders, which keeps the folders it has
 * checked open and goes on from them. Later tests move or swap folders after they are held and
 * expect changes to be refused, not carried out elsewhere. The process tests decide from a given
 * process list first, then from a real running program.
 */
#include <gtest/gtest.h>

#include "game_folder/destination_guard.hpp"
#include "game_folder/running_game.hpp"
#include "game_folder_test_support.hpp"
#include "platform/read_file.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

const std::string kOutside = "The destination must stay inside the selected game folder: ";

// The path given here is the link itself, not the destination below it, because the message names
// the first redirected step.
std::string redirected(const fs::path& path) {
  return "This destination contains a linked or redirected path: " + path.string() +
         ". Choose a folder without directory links.";
}

// The guard's verdict on one path; a pass's held folders must give the very same one.
Status guarded(const fs::path& game, const fs::path& destination) {
  Status by_path = check_destination_path(game, destination);
  // A fresh set of held folders starts from nothing, so both verdicts come from the same state of
  // the disk. Once a pass holds a folder, the two may rightly differ.
  HeldFolders held(game);
  auto by_folders = held.check(destination);
  EXPECT_EQ(by_path.has_value(), by_folders.has_value()) << destination;
  // An error can be read only from a failed result, so the messages are compared when both have
  // failed.
  if (!by_path && !by_folders) {
    EXPECT_EQ(by_path.error().message, by_folders.error().message) << destination;
  }
  return by_path;
}

class DestinationGuard : public testing::GameFolderTest {};

TEST_F(DestinationGuard, PlainPathsInsideTheFolderPass) {
  auto folder = client_folder();
  folder.file("Data/x.MPQ");
  const fs::path game = folder.root();
  // The game folder itself, paths whose folders do not exist yet, and harmless spellings such as a
  // trailing or doubled separator or a single dot all pass.
  for (const fs::path& destination :
       {game, game / "Data", game / "Data/x.MPQ", game / "Data/new.MPQ", game / "Not/Yet/There/x.MPQ",
        fs::path(game.string() + "/"), fs::path(game.string() + "//Data/./x.MPQ")}) {
    auto ok = guarded(game, destination);
    EXPECT_TRUE(ok) << destination << ": " << ok.error();
  }
}

TEST_F(DestinationGuard, RefusesPathsOutsideTheFolder) {
  auto folder = client_folder();
  folder.folder("Data");
  const fs::path game = folder.root();
  const std::string upper = game.parent_path().string() + "/WOW";
  // A parent step is refused even where it would lead back inside, as in Data/../Data. The
  // comparison goes by whole path components and keeps letter case: WOW is not WoW, and WoW2 does
  // not pass for starting with the same letters. A relative destination is refused as well.
  for (const fs::path& destination :
       {game / "../WoW/Data/x.MPQ", game / "Data/../Data/x.MPQ", fs::path(upper + "/Data/x"),
        fs::path(game.string() + "2/x"), game.parent_path(), fs::path("Data/x.MPQ")}) {
    auto ok = guarded(game, destination);
    ASSERT_FALSE(ok) << destination;
    // The message quotes the destination as it was given, parent steps included.
    EXPECT_EQ(ok.error().message, kOutside + destination.string());
  }
  // A relative game folder fails even for a destination spelled below it, so callers must pass an
  // absolute one.
  auto relative = guarded("relative/WoW", "relative/WoW/Data/x");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, kOutside + "relative/WoW/Data/x");
}

TEST_F(DestinationGuard, RefusesLinksOnTheWay) {
  auto folder = client_folder();
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("x.MPQ");
  folder.folder("Data");
  const fs::path game = folder.root();
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), game / "Data/enUS");
  VELMORAN_FILE_LINK_OR_SKIP(elsewhere.path("x.MPQ"), game / "Data/file.MPQ");
  // The target does not exist, so a check that followed the link would take it for a file not made
  // yet. The entry itself has to be examined.
  VELMORAN_FILE_LINK_OR_SKIP(game / "missing", game / "Data/dangling.MPQ");

  // The error names enUS, the link on the way, although the destination is the file behind it.
  EXPECT_EQ(guarded(game, game / "Data/enUS/x.MPQ").error().message, redirected(game / "Data/enUS"));
  EXPECT_EQ(guarded(game, game / "Data/enUS").error().message, redirected(game / "Data/enUS"));
  EXPECT_EQ(guarded(game, game / "Data/file.MPQ").error().message, redirected(game / "Data/file.MPQ"));
  EXPECT_EQ(guarded(game, game / "Data/dangling.MPQ").error().message, redirected(game / "Data/dangling.MPQ"));

  // A game folder that is itself a link fails every destination, naming the game folder.
  const fs::path linked = scratch() / "linked";
  VELMORAN_FOLDER_LINK_OR_SKIP(game, linked);
  EXPECT_EQ(guarded(linked, linked).error().message, redirected(linked));
  EXPECT_EQ(guarded(linked, linked / "Data/new.MPQ").error().message, redirected(linked));
  // A trailing separator can make the system look at the folder behind a link instead of the link.
  // The guard must still see the link, and it names the folder without the separator.
  const fs::path with_separator = linked.string() + "/";
  EXPECT_EQ(guarded(with_separator, with_separator / "Data").error().message, redirected(linked));
}

TEST_F(DestinationGuard, RefusesMountPointsBelowTheGameFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "no mount point to test with: /proc is Linux's, and wine makes no folder junctions";
#endif
  // /proc is a file system mounted below the root folder.
  EXPECT_EQ(guarded("/", "/proc/version").error().message, redirected("/proc"));
  // Only mount points below the game folder count: the game folder may itself be one.
  EXPECT_TRUE(guarded("/proc", "/proc/version"));
}

TEST_F(DestinationGuard, RefusesHardLinkedFiles) {
  auto folder = client_folder();
  folder.file("Data/x.MPQ").file("single.MPQ");
  const fs::path game = folder.root();
  // The second name lies outside the game folder, so the guard cannot find it by searching there;
  // the file's own link count gives it away. Writing into such a file would change it under both
  // names.
  fs::create_hard_link(game / "Data/x.MPQ", scratch() / "second-name.MPQ");
  auto ok = guarded(game, game / "Data/x.MPQ");
  ASSERT_FALSE(ok);
  // The message uses the system's own separators, hence make_preferred on the expected path.
  EXPECT_EQ(ok.error().message, "This destination file is linked to another file: " +
                                (game / "Data/x.MPQ").make_preferred().string() +
                            ". Choose a separate copy location.");
  EXPECT_TRUE(guarded(game, game / "single.MPQ"));
}

// A pass checks each folder once and then works inside it: a later link at the folder's path
// neither stops the pass nor takes its changes elsewhere, while every file is still judged.
TEST_F(DestinationGuard, AHeldFolderJudgesEachFileAndKeepsItsChangesWhenItsPathIsSwapped) {
  auto folder = client_folder();
  auto elsewhere = client_folder("elsewhere");
  folder.file("Data/enUS/single.MPQ").file("Data/enUS/twice.MPQ");
  const fs::path game = folder.root();
  const fs::path enus = game / "Data/enUS";
  // This gives twice.MPQ a second name before the pass begins, so the two files in one folder get
  // different verdicts.
  fs::create_hard_link(enus / "twice.MPQ", scratch() / "second-name.MPQ");
  HeldFolders held(game);

  // This check also makes the pass hold Data/enUS, which the steps after the swap depend on.
  auto single = held.check(enus / "single.MPQ");
  ASSERT_TRUE(single) << single.error();
  ASSERT_TRUE(single->folder);
  ASSERT_TRUE(single->file);
  // The result carries the identity of the file that was judged, and it matches what a separate
  // read of the path gives.
  EXPECT_EQ(*single->file, *platform::read_entry_identity(enus / "single.MPQ"));
  auto twice = held.check(enus / "twice.MPQ");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "This destination file is linked to another file: " +
                                       (enus / "twice.MPQ").make_preferred().string() +
                                       ". Choose a separate copy location.");
  auto missing = held.check(game / "Data/Not/There.MPQ");
  ASSERT_TRUE(missing);
  // A destination whose folder does not exist passes without a folder, so a caller must test for
  // one before working in it.
  EXPECT_FALSE(missing->folder);

  // The folder has to be moved away first, so that a link can take over its name.
  fs::rename(enus, game / "Data/Moved");
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), enus);
  // The path check starts from the disk again and meets the link, while the pass still goes by the
  // folder it opened earlier.
  EXPECT_EQ(check_destination_path(game, enus / "new.MPQ").error().message, redirected(enus));
  auto later = held.check(enus / "new.MPQ");
  ASSERT_TRUE(later) << later.error();
  // The pass hands out the very same held folder, not one newly opened through the link.
  ASSERT_EQ(later->folder, single->folder);
  // The held folder knows it no longer lies under its name: nothing is made in it or behind the link.
  auto created = later->folder->create_new("new.MPQ");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), platform::kFolderMoved);
  EXPECT_FALSE(fs::exists(game / "Data/Moved/new.MPQ"));
  EXPECT_FALSE(fs::exists(elsewhere.path("new.MPQ")));
  // A new pass sees the link.
  HeldFolders next(game);
  EXPECT_EQ(next.check(enus / "new.MPQ").error().message, redirected(enus));
}

// A pass goes on from the folders it holds: a path below them is still judged folder by folder
// from there, so a link or a hard-linked file deeper down is refused, a folder not made yet lets
// its paths pass, and a folder made later in the pass is found.
TEST_F(DestinationGuard, APathBelowAHeldFolderIsJudgedFromThere) {
  auto folder = client_folder();
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("x.MPQ");
  folder.file("Data/a.MPQ").file("Data/Sub/b.MPQ");
  const fs::path game = folder.root();
  fs::create_hard_link(game / "Data/Sub/b.MPQ", scratch() / "second-name.MPQ");
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), game / "Data/Sub/Linked");
  HeldFolders held(game);
  // From here the pass holds Data, so the checks below start there and judge only the steps
  // underneath.
  ASSERT_TRUE(held.check(game / "Data/a.MPQ"));

  // Holding Data does not vouch for what lies deeper: the link two steps further down is still
  // found and named.
  EXPECT_EQ(held.check(game / "Data/Sub/Linked/x.MPQ").error().message, redirected(game / "Data/Sub/Linked"));
  EXPECT_EQ(held.check(game / "Data/Sub/b.MPQ").error().message,
            "This destination file is linked to another file: " + (game / "Data/Sub/b.MPQ").make_preferred().string() +
                ". Choose a separate copy location.");
  for (const char* missing : {"Data/New/x.MPQ", "Data/New/x.MPQ.part", "Data/Sub/New/Deeper/x.MPQ"}) {
    auto passed = held.check(game / missing);
    ASSERT_TRUE(passed) << missing << ": " << passed.error();
    // The pass opens no folder for these paths, and the last one stops at the first missing folder
    // below Data/Sub.
    EXPECT_FALSE(passed->folder) << missing;
  }
  // The earlier check found Data/New missing. That answer must not be kept, or the pass would go
  // on without the folder once it exists.
  fs::create_directories(game / "Data/New");
  auto made = held.check(game / "Data/New/x.MPQ");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->folder);
  EXPECT_TRUE(made->folder->create_new("x.MPQ"));
  EXPECT_TRUE(fs::exists(game / "Data/New/x.MPQ"));
  // The linked folder still holds only its own file, so neither the refused check nor the new file
  // reached it.
  EXPECT_EQ(testing::folder_names(elsewhere.root()), std::vector<std::string>{"x.MPQ"});
}

// A pass places each file as the players' system finds it: a folder that lies under another
// spelling is that folder, new folders of one name take one spelling for the whole pass (the
// client model's own where it has one), and a file under another spelling is the one replaced.
TEST_F(DestinationGuard, APassPlacesFilesInTheFoldersThatLieThereUnderAnyLetterCase) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  // Data and data lie side by side here, which only a file system that tells letter case apart
  // allows.
  folder.file("Data/expansion4.MPQ", "stock").file("Data/enus/locale-enUS.MPQ").file("data/stray.MPQ");
  const fs::path game = folder.root();
  HeldFolders held(game);
  // Passing these words to place also asks it to make missing folders; a null pointer asks it not
  // to.
  const HeldFolders::MakeFailure made = [](const fs::path& path, const std::string& error) {
    return "Could not create " + path.string() + ": " + error;
  };
  struct Case {
    std::string listed;
    std::string placed;
  };
  // One pass serves all cases, so the order counts: Interface/AddOns is made by its first case and
  // found again by interface/addons in the next. Paths listed under data go to Data even though a
  // folder spelled data exists. An existing enus keeps its spelling, while the missing deDE is
  // made in the client model's spelling and not as DEDE.
  const Case cases[] = {
      {"data/expansion4.mpq", "Data/expansion4.MPQ"},
      {"Data/ENUS/Patch-enUS-1.MPQ", "Data/enus/Patch-enUS-1.MPQ"},
      {"data/Patch-1.MPQ", "Data/Patch-1.MPQ"},
      {"wtf/Config.wtf", "WTF/Config.wtf"},
      {"Interface/AddOns/a.toc", "Interface/AddOns/a.toc"},
      {"interface/addons/b.toc", "Interface/AddOns/b.toc"},
      {"DATA/DEDE/x.MPQ", "Data/deDE/x.MPQ"},
  };
  for (const Case& c : cases) {
    auto place = held.place(c.listed, &made);
    ASSERT_TRUE(place) << c.listed << ": " << place.error();
    ASSERT_TRUE(place->folder) << c.listed;
    // The path shows where the file really goes, with a replaced file's own spelling:
    // expansion4.mpq becomes the expansion4.MPQ that lies there.
    EXPECT_EQ(place->path, game / c.placed) << c.listed;
    EXPECT_EQ(place->name, fs::path(c.placed).filename()) << c.listed;
  }
  // Nothing is made beside a folder that lies there, and nothing is removed.
  EXPECT_EQ(testing::folder_names(game), (std::vector<std::string>{"Data", "Interface", "WTF", "data"}));
  EXPECT_EQ(testing::folder_names(game / "Data"), (std::vector<std::string>{"deDE", "enus", "expansion4.MPQ"}));
  EXPECT_EQ(testing::folder_names(game / "data"), (std::vector<std::string>{"stray.MPQ"}));
  // Without making folders, a missing one makes nothing and the file passes where it is listed.
  auto missing = HeldFolders(game).place("Data/New/x.MPQ", nullptr);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->folder);
  EXPECT_FALSE(fs::exists(game / "Data/New"));
}

// A link is never the listed file, and no folder is made through one: where only a link lies under
// a name, the guard refuses it and nothing reaches what it leads to.
TEST_F(DestinationGuard, APassNeverPlacesThroughALink) {
  auto folder = client_folder();
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("expansion1.mpq", "outside");
  folder.file("Data/other.MPQ");
  const fs::path game = folder.root();
  // The link differs from the listed name only in letter case, so a search for the file under any
  // spelling comes upon it.
  VELMORAN_FILE_LINK_OR_SKIP(elsewhere.path("expansion1.mpq"), game / "Data/Expansion1.mpq");
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), game / "Data/enUS");
  const HeldFolders::MakeFailure made = [](const fs::path& path, const std::string& error) {
    return path.string() + ": " + error;
  };
  HeldFolders held(game);
  // The spelling variant is tried only where the file system does not already treat both names as
  // one entry.
  if (!testing::ignores_letter_case(scratch())) {
    auto variant = held.place("Data/expansion1.MPQ", &made);
    ASSERT_FALSE(variant);
    EXPECT_EQ(variant.error().message, redirected(game / "Data/Expansion1.mpq"));
  }
  // New would have to be made behind the link. The refusal must come before any folder is made, or
  // New would appear in the folder outside the game.
  auto below = held.place("Data/ENUS/New/x.MPQ", &made);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message, redirected(game / "Data/enUS"));
  EXPECT_EQ(testing::folder_names(elsewhere.root()), std::vector<std::string>{"expansion1.mpq"});
  EXPECT_EQ(testing::read_text(elsewhere.path("expansion1.mpq")), "outside");
}

class RunningGame : public testing::GameFolderTest {
 protected:
  struct Case {
    const char* what;
    // A process has a name and an optional image path; an empty path means that the image could
    // not be examined.
    std::vector<platform::ProcessImage> processes;
    bool running;
  };
};

TEST_F(RunningGame, DecidesByNameAndImageKey) {
  auto folder = client_folder();
  folder.file("Wow.exe").file("Velmoran.exe");
  const fs::path game = folder.root();
  const std::string upper_game = game.parent_path().string() + "/WOW";
  // The name is compared first, folding ASCII letters only, and a process of another name is
  // dismissed without regard to its path. With a matching name the image path decides, again in
  // any letter case, so /WOW/WOW.exe is the game although the destination guard refuses that
  // spelling. When the path is unknown the answer is that the game runs, since updating files
  // under a running client is the worse mistake.
  const Case cases[] = {
      {"nothing runs", {}, false},
      {"same file, name in other case", {{"WOW.EXE", game / "Wow.exe"}}, true},
      {"the image key folds case", {{"Wow.exe", fs::path(upper_game) / "WOW.exe"}}, true},
      {"another folder", {{"Wow.exe", scratch() / "other/Wow.exe"}}, false},
      {"another name from the folder", {{"Wow-64.exe", game / "Wow.exe"}}, false},
      {"cannot be examined", {{"wow.exe", std::nullopt}}, true},
      {"unexaminable process of another name", {{"bash", std::nullopt}}, false},
      {"name with non-ASCII case", {{"WÖW.exe", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_runs_at(c.processes, game / "Wow.exe"), c.running) << c.what;
  }
  // A path ending in a separator has an empty file name. It must match nothing; otherwise a
  // nameless process that cannot be examined would count as the game.
  EXPECT_FALSE(process_runs_at({{"", std::nullopt}}, game / ""));
}

// One process list answers for all three executables of the folder, whichever of them runs.
TEST_F(RunningGame, OneProcessListAnswersForEveryExecutable) {
  const fs::path game = client_folder().root();
  const fs::path other = scratch() / "other";
  // A match elsewhere must not end the search: in the last case the first Wow.exe runs from
  // another folder and the second one from this folder. Names are again matched in any letter
  // case.
  const Case cases[] = {
      {"nothing runs", {}, false},
      {"the last name only", {{"bash", std::nullopt}, {"Wow-64.exe", game / "Wow-64.exe"}}, true},
      {"the first name only", {{"Velmoran.exe", game / "Velmoran.exe"}}, true},
      {"every name, all elsewhere",
       {{"Velmoran.exe", other / "Velmoran.exe"}, {"Wow.exe", other / "Wow.exe"}, {"Wow-64.exe", other / "Wow-64.exe"}},
       false},
      {"elsewhere, then here", {{"Wow.exe", other / "Wow.exe"}, {"wow.exe", game / "Wow.exe"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(game_client_runs_in(c.processes, game), c.running) << c.what;
}

TEST_F(RunningGame, SeesARealProcessRunningFromTheFolder) {
  auto folder = client_folder();
  auto other = client_folder("other");
  const fs::path game = folder.root();
  EXPECT_TRUE(ensure_game_not_running(game));
  {
    // The same file name runs from another folder, so only the location can tell it apart. The
    // inner block ends this object's life before the next program starts.
    testing::SleepingProgram elsewhere(other.path("Wow.exe"));
    EXPECT_FALSE(is_process_running_at(game / "Wow.exe"));
    EXPECT_TRUE(ensure_game_not_running(game));
  }
  // The 64-bit client is used here, so ensure_game_not_running has to look beyond Wow.exe.
  testing::SleepingProgram game_client(game / "Wow-64.exe");
  EXPECT_TRUE(is_process_running_at(game / "Wow-64.exe"));
  auto refused = ensure_game_not_running(game);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The game client is running. Close all game clients before updating files.");
}

// A held folder that no longer lies where it was found, however it left, refuses each change it
// would make and each read of a file, and says so in its own words; nothing changes in it, where
// it went, or in what lies under its name now. Left in place, it makes every one of them.
TEST_F(DestinationGuard, AHeldFolderThatLeftItsPlaceRefusesEveryChangeAndRead) {
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  struct Departure {
    const char* how;
    // For a folder above the held one this is that upper folder, because the refusal names the one
    // that left. It is empty where nothing leaves.
    const char* named;  // the folder that left, below the game folder
    // From game/Data/enUS (held), to elsewhere; false where the system moved nothing.
    std::function<bool(const fs::path& game, const fs::path& away, const fs::path& outside)> leave;
  };
  // The first entry is the control: with nothing moved, the same operations must succeed, so a
  // refusal in the others comes from the move. In the last entry the old path still leads to the
  // same folder, but through a link, and that too counts as having left. The renames take an error
  // code, so a system that refuses them yields false instead of an exception.
  const Departure departures[] = {
      {"stays", "", [](const fs::path&, const fs::path&, const fs::path&) { return true; }},
      {"moved out of the game folder", "Data/enUS",
       [](const fs::path& game, const fs::path& away, const fs::path&) {
         std::error_code error;
         fs::rename(game / "Data/enUS", away, error);
         return !error;
       }},
      {"exchanged for another folder", "Data/enUS",
       [](const fs::path& game, const fs::path& away, const fs::path& outside) {
         return testing::exchange_folder(game / "Data/enUS", away, outside);
       }},
      {"the folder above it exchanged", "Data",
       [](const fs::path& game, const fs::path& away, const fs::path& outside) {
         return testing::exchange_folder(game / "Data", away, outside);
       }},
      {"the folder above it moved and a link put where it was", "Data",
       [](const fs::path& game, const fs::path& away, const fs::path&) {
         std::error_code error;
         fs::rename(game / "Data", away, error);
         return !error && testing::make_folder_link(away, game / "Data");
       }},
  };
  struct Change {
    const char* what;
    std::function<int(const HeldFolder& enus, const HeldFolder& data)> make;  // 0 when made
  };
  // Turns the different result types into one number, with 0 for success, so that the operations
  // fit in one table.
  const auto error_of = [](const auto& done) { return done ? 0 : done.error(); };
  // Each entry performs a single operation on files that are set up again for it. new.MPQ does not
  // exist at the start, so going on writing it also covers making it. Reading is held to the same
  // rule as writing, since a file read from a departed folder would not be the one under the
  // game's path.
  const Change changes[] = {
      {"create a file", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.create_new("new.MPQ")); }},
      {"empty a file", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.open_truncate("kept.MPQ")); }},
      {"go on writing a file",
       [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.open_to_continue("new.MPQ")); }},
      {"make a folder", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.make_folder("Sub")); }},
      {"remove a file", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.remove("kept.MPQ")); }},
      {"remove a folder", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.remove_folder("Empty")); }},
      {"move a file over another",
       [&](const HeldFolder& f, const HeldFolder&) {
         return error_of(f.move_replacing("kept.MPQ", "other.MPQ", /*sync_now=*/true));
       }},
      {"move a file into the folder above",
       [&](const HeldFolder& f, const HeldFolder& data) {
         return error_of(f.move_without_replacing("kept.MPQ", data, "kept.MPQ"));
       }},
      {"read a file whole", [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.read_file("kept.MPQ", 1 << 20)); }},
      {"open a file for reading",
       [&](const HeldFolder& f, const HeldFolder&) { return error_of(f.open_read("kept.MPQ")); }},
  };
  for (const Departure& d : departures) {
    for (const Change& c : changes) {
      const std::string named = std::string(d.how) + ": " + c.what;
      // Earlier rounds leave moved folders, and in one departure a link, under these names. They
      // are cleared first so that a rename finds its target free.
      for (const char* used : {"WoW", "outside", "away"}) fs::remove_all(scratch() / used);
      auto folder = client_folder();
      folder.file("Data/enUS/kept.MPQ", "mine").file("Data/enUS/other.MPQ", "other");
      const fs::path game = folder.root();
      fs::create_directories(game / "Data/enUS/Empty");
      auto outside = client_folder("outside");
      outside.file("theirs.MPQ", "theirs");
      // The folder put in place of Data gets an enUS of its own, so finding some folder under the
      // old name must not be enough. This goes by the wording of the description, so a changed
      // text changes the setup.
      if (std::string_view(d.how).starts_with("the folder above")) outside.file("enUS/theirs.MPQ", "theirs");
      const fs::path away = scratch() / "away";
      HeldFolders held(game);
      // Both folders must be held before the departure; opened afterwards, they would be the new
      // ones.
      auto enus = held.folder("Data/enUS", nullptr);
      // Data is the target of the move upwards. When only enUS leaves, Data is still in place, so
      // the refusal has to come from the folder the file is taken from.
      auto data = held.folder("Data", nullptr);
      ASSERT_TRUE(enus && enus->folder && data && data->folder) << named;
      ASSERT_TRUE(enus->folder->still_in_place()) << named;
      // Skipping leaves the whole test, not just this round. The rounds where nothing moves come
      // first in the table and have already run by then.
      if (!d.leave(game, away, outside.root())) GTEST_SKIP() << "this system does not move a folder held open";
      // The trees are recorded after the departure, so that only what the operation itself does
      // can make a difference.
      const auto before_game = testing::tree_of(game);
      const auto before_away = testing::tree_of(away);
      const int error = c.make(*enus->folder, *data->folder);
      if (std::string_view(d.how) == "stays") {
        // The remaining checks expect a refusal and unchanged trees, which do not apply to a
        // change that was made.
        EXPECT_EQ(error, 0) << named;
        continue;
      }
      EXPECT_EQ(error, platform::kFolderMoved) << named;
      // This covers whatever lies under the game's path now, including a folder that was exchanged
      // into it.
      EXPECT_EQ(testing::tree_of(game), before_game) << named;
      EXPECT_EQ(testing::tree_of(away), before_away) << named;
      // Asking the folder again gives the full story with the path, naming Data where that is what
      // moved although enUS is the one held.
      const auto told = enus->folder->still_in_place();
      ASSERT_FALSE(told) << named;
      EXPECT_EQ(told.error().message, "The folder " + (game / d.named).string() +
                                          " was moved or replaced while the launcher was using it; leave the game "
                                          "folder's folders where they are and try again.")
          << named;
      // The error number alone carries no path, so its text speaks only of the folder or one above
      // it.
      EXPECT_EQ(platform::file_error_text(error),
                "its folder or one above it was moved or replaced while the launcher was using it; leave the game "
                "folder's folders where they are and try again")
          << named;
    }
  }
}

}  // namespace
}  // namespace velmoran
