/*
 * Exercises the clearing of the game's Cache folder, which lists the whole tree first and then
 * deletes it item by item, with a report before and after each removal. A test shapes the Cache
 * folder, runs clear(), and compares the result, what is left on disk and the recorded reports.
 * The sink's on_emit hook runs during a report, which lets a test cancel, delete a file or swap a
 * folder at an exact point of the clearing.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "game_folder/game_cache.hpp"
#include "game_folder_test_support.hpp"
#include "support/links.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The client is built in the constructor because folder_ is initialised from client_folder(), so
// the base class has to be usable before SetUp runs.
class GameCache : public testing::GameFolderTest {
 protected:
  GameCache() : folder_(client_folder()) { folder_.client(); }

  // Makes a new reporter for each call, tied to the same flag_ that the clearing gets. A hook that
  // sets flag_ therefore reaches both.
  Status clear() {
    auto reporter = create_progress_reporter(app(), flag_);
    return clear_game_cache(game(), flag_, reporter, game());
  }
  const fs::path& game() const { return folder_.root(); }

  // "path processed/total" of every clearing report.
  std::vector<std::string> reports() {
    std::vector<std::string> lines;
    for (const auto& event : sink_.events()) {
      const std::string& p = event.payload;
      // Cuts a value out of the raw payload: the 3 covers the two quotes and the colon around the
      // key, and the value ends at the next comma or brace. From "processedFiles":2, it returns 2.
      // Strings keep their quotes, and a value must not contain a comma or brace itself.
      const auto field = [&](const std::string& key) {
        const auto at = p.find("\"" + key + "\":") + key.size() + 3;
        return p.substr(at, p.find_first_of(",}", at) - at);
      };
      // The path in "/" form, whichever separator the system shows.
      std::string shown = field("currentFilePath");
      // A null path has no opening quote and stays as it is. A string is decoded, brought to
      // forward slashes and encoded again, so expectations read alike on all systems.
      if (shown.starts_with('"')) shown = nlohmann::json(fs::path(nlohmann::json::parse(shown).get<std::string>()).generic_string()).dump();
      lines.push_back(shown + " " + field("processedFiles") + "/" + field("totalFiles"));
    }
    return lines;
  }

  testing::ClientFixture folder_;
  DownloadCancelFlag flag_;
};

// Without a Cache folder the clearing succeeds with two reports: one while the total is still
// unknown, and one with a total of 0.
TEST_F(GameCache, NoCacheFolder) {
  ASSERT_TRUE(clear());
  EXPECT_EQ(reports(), (std::vector<std::string>{"\"Cache\" 0/null", "\"Cache\" 0/0"}));
}

TEST_F(GameCache, DeletesFilesFirstThenFoldersDeepestFirst) {
  folder_.file("Cache/WDB/enUS/a.wdb").file("Cache/b.txt");
  // The file is made read-only because some systems, Windows among them, refuse to delete such a
  // file until that attribute is removed.
  fs::permissions(folder_.path("Cache/b.txt"), fs::perms::owner_read);
  const auto cleared = clear();
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_FALSE(fs::exists(folder_.path("Cache")));
  EXPECT_TRUE(fs::exists(folder_.path("Velmoran.exe")));
  const auto lines = reports();
  // Two files and the folders enUS, WDB and Cache make 5 items, and two reports for each make the
  // last 10 lines. The reports of the listing come before them, and their number is left open.
  const std::vector<std::string> deletion(lines.end() - 10, lines.end());
  EXPECT_EQ(deletion, (std::vector<std::string>{"\"Cache/b.txt\" 0/5", "\"Cache/b.txt\" 1/5",
                                                "\"Cache/WDB/enUS/a.wdb\" 1/5", "\"Cache/WDB/enUS/a.wdb\" 2/5",
                                                "\"Cache/WDB/enUS\" 2/5", "\"Cache/WDB/enUS\" 3/5",
                                                "\"Cache/WDB\" 3/5", "\"Cache/WDB\" 4/5", "\"Cache\" 4/5",
                                                "\"Cache\" 5/5"}));
  EXPECT_EQ(lines[lines.size() - 11], "\"Cache\" 0/5");
}

// The Cache folder is itself an item, so an empty one ends at 1/1.
TEST_F(GameCache, EmptyCacheFolderIsRemoved) {
  folder_.folder("Cache");
  ASSERT_TRUE(clear());
  EXPECT_FALSE(fs::exists(folder_.path("Cache")));
  EXPECT_EQ(reports().back(), "\"Cache\" 1/1");
}

// Tries four shapes in turn in one client and takes each out before the next. Every refusal must
// leave the tree, and whatever a link leads to, as it was.
TEST_F(GameCache, RefusesWhatIsNotAPlainCacheTree) {
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("keep.txt");
  const std::string redirected_tail = ". Choose a folder without directory links.";

  folder_.file("Cache");
  EXPECT_EQ(clear().error().message, "Could not clear the game cache: Cache is not a directory.");
  EXPECT_TRUE(fs::exists(folder_.path("Cache")));
  fs::remove(folder_.path("Cache"));

  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), folder_.path("Cache"));
  EXPECT_EQ(clear().error().message, "This destination contains a linked or redirected path: " +
                                 folder_.path("Cache").string() + redirected_tail);
  EXPECT_TRUE(fs::exists(elsewhere.path("keep.txt")));
  // Removing a link deletes the link alone, so the folder elsewhere remains for the steps below.
  fs::remove(folder_.path("Cache"));

  folder_.file("Cache/a.txt").folder("Cache/WDB");
  // The link sits deep in the tree beside a deletable Cache/a.txt. That file surviving shows that
  // the whole tree is examined before the first deletion.
  VELMORAN_FILE_LINK_OR_SKIP(elsewhere.path("keep.txt"), folder_.path("Cache/WDB/link.wdb"));
  EXPECT_EQ(clear().error().message, "This destination contains a linked or redirected path: " +
                                 folder_.path("Cache/WDB/link.wdb").string() + redirected_tail);
  EXPECT_TRUE(fs::exists(folder_.path("Cache/a.txt")));
  fs::remove(folder_.path("Cache/WDB/link.wdb"));

  folder_.file("Cache/WDB/enUS/deep.wdb");
  // A second name outside the cache shares the file's content, so the file is refused just as a
  // link is, again before anything is deleted.
  fs::create_hard_link(folder_.path("Cache/WDB/enUS/deep.wdb"), elsewhere.path("second-name.wdb"));
  EXPECT_EQ(clear().error().message, "This destination file is linked to another file: " +
                                 folder_.path("Cache/WDB/enUS/deep.wdb").string() + ". Choose a separate copy location.");
  EXPECT_TRUE(fs::exists(folder_.path("Cache/a.txt")));
  EXPECT_TRUE(fs::exists(folder_.path("Cache/WDB/enUS/deep.wdb")));
}

TEST_F(GameCache, StopPartWay) {
  struct Case {
    const char* when;
    const char* report;  // the report during which the stop arrives
    long left;           // entries of Cache still there
  };
  // The files a.txt and b.txt and Cache itself make 3 items. A stop while the total is null leaves
  // both files; a stop at 1/3 comes just after the first removal and leaves one.
  const Case cases[] = {
      {"during the listing: nothing is deleted", "\"processedFiles\":1,\"totalFiles\":null", 2},
      {"during the deletion: ends before the next item", "\"processedFiles\":1,\"totalFiles\":3", 1},
  };
  for (const auto& c : cases) {
    // The flag is still set from the row before, and clear() would end at once. The files are also
    // written anew, since a row may have deleted one.
    flag_.set(false);
    folder_.file("Cache/a.txt").file("Cache/b.txt");
    sink_.on_emit = [&](const testing::RecordingSink::Event& event) {
      if (event.payload.find(c.report) != std::string::npos) flag_.set(true);
    };
    EXPECT_EQ(clear().error().message, "Operation cancelled") << c.when;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path("Cache")), fs::directory_iterator()), c.left) << c.when;
  }
}

TEST_F(GameCache, AFileGoneBeforeItsDeletionIsSkipped) {
  folder_.file("Cache/a.txt");
  bool removed = false;
  // The hook searches the raw payload, so the path needs the system's own separator and JSON
  // escaping, unlike the paths from reports().
  const std::string shown = nlohmann::json(fs::path("Cache/a.txt").make_preferred().string()).dump();
  sink_.on_emit = [&](const testing::RecordingSink::Event& event) {
    // The count 0/2, for the file and Cache, belongs to the report just before the file's removal.
    // Deleting it here makes the clearing meet a name that is already gone.
    if (event.payload.find(shown + ",\"processedFiles\":0,\"totalFiles\":2") != std::string::npos) {
      removed = fs::remove(folder_.path("Cache/a.txt"));
    }
  };
  ASSERT_TRUE(clear());
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(folder_.path("Cache")));
}

// A folder of the cache swapped for a link, or moved away with an outside folder put in its
// place, after the listing leads no removal there or in the folder moved away, and the clearing
// ends with the guard's message: whether the swap comes before an entry below it is judged, or
// between that judgement and the entry's removal.
TEST_F(GameCache, AFolderReplacedAfterTheListingLosesNothingThereOrWhereItWent) {
  struct Case {
    const char* when;
    const char* report;  // the report during which the folder is replaced
    bool exchanged;      // a real folder put in its place, not a link
    bool judged;         // the entry was judged before the folder went: its removal refuses
  };
  // Both reports say 1/5. For b.txt that is the report after its removal, before a.wdb is looked
  // at; for a.wdb it is the one before its removal, when it has already been judged. The path
  // alone picks the moment.
  const Case cases[] = {
      {"swapped for a link before the entry is judged", "Cache/b.txt", false, false},
      {"swapped for a link between the judgement and the removal", "Cache/WDB/enUS/a.wdb", false, true},
      {"exchanged before the entry is judged", "Cache/b.txt", true, false},
      {"exchanged between the judgement and the removal", "Cache/WDB/enUS/a.wdb", true, true},
  };
  for (const auto& c : cases) {
    // The rows share one scratch folder, so what the last one moved, linked or exchanged has to go
    // before the tree is built again.
    fs::remove_all(folder_.path("Cache"));
    fs::remove_all(scratch() / "away");
    fs::remove_all(scratch() / "elsewhere");
    folder_.file("Cache/WDB/enUS/a.wdb", "mine").file("Cache/b.txt");
    auto elsewhere = client_folder("elsewhere");
    elsewhere.file("enUS/a.wdb", "theirs");
    const std::string at = nlohmann::json(fs::path(c.report).make_preferred().string()).dump() +
                           ",\"processedFiles\":1,\"totalFiles\":5";
    bool replaced = false;
    // Keeps the swap to one attempt, even if the same report text should come again.
    bool tried = false;
    sink_.on_emit = [&](const testing::RecordingSink::Event& event) {
      if (tried || event.payload.find(at) == std::string::npos) return;
      tried = true;
      if (c.exchanged) {
        replaced = testing::exchange_folder(folder_.path("Cache/WDB"), scratch() / "away", elsewhere.root());
      } else {
        fs::rename(folder_.path("Cache/WDB"), scratch() / "away");
        replaced = testing::make_folder_link(elsewhere.root(), folder_.path("Cache/WDB"));
      }
    };
    auto cleared = clear();
    // The hook holds references to variables of this loop pass and must not outlive them.
    sink_.on_emit = nullptr;
    if (!replaced) GTEST_SKIP() << "this system cannot replace a folder held open";
    ASSERT_FALSE(cleared) << c.when;
    const std::string moved = "was moved or replaced while the launcher was using it; leave the game folder's "
                              "folders where they are and try again";
    // An entry already judged fails at its own removal, so the message names a.wdb. Otherwise the
    // check of the folder fails first, and the message names WDB.
    EXPECT_EQ(cleared.error().message,
              c.judged ? "Could not clear the cache entry " + folder_.path("Cache/WDB/enUS/a.wdb").string() +
                             ": its folder or one above it " + moved
                       : "The folder " + folder_.path("Cache/WDB").string() + " " + moved + ".")
        << c.when;
    // After an exchange the foreign folder sits at Cache/WDB; after a link it is still at its own
    // place. Its file must be intact there, and the cache's own file intact in the folder moved
    // away.
    const fs::path outside = c.exchanged ? folder_.path("Cache/WDB") : elsewhere.root();
    EXPECT_EQ(testing::read_text(outside / "enUS/a.wdb"), "theirs") << c.when;
    EXPECT_EQ(testing::read_text(scratch() / "away/enUS/a.wdb"), "mine") << c.when;
    EXPECT_FALSE(fs::exists(folder_.path("Cache/b.txt"))) << c.when;
  }
}

// The game's cache under another letter case is that cache.
TEST_F(GameCache, ACacheFolderUnderAnotherLetterCaseIsCleared) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  folder_.file("cache/WDB/x.wdb");
  ASSERT_TRUE(clear());
  EXPECT_FALSE(fs::exists(folder_.path("cache")));
  // The three items are x.wdb, WDB and the cache folder, and the report shows the folder's name as
  // it is spelled on disk.
  EXPECT_EQ(reports().back(), "\"cache\" 3/3");
}

// A stop set beforehand is noticed before the first report, so there are no events and no file is
// touched.
TEST_F(GameCache, StoppedBeforeItBegins) {
  folder_.file("Cache/a.txt");
  flag_.set(true);
  EXPECT_EQ(clear().error().message, "Operation cancelled");
  EXPECT_TRUE(fs::exists(folder_.path("Cache/a.txt")));
  EXPECT_TRUE(sink_.events().empty());
}

}  // namespace
}  // namespace velmoran
