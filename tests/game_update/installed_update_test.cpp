/*
 * Runs the planning, retirement, adoption and reconciling of game updates against a catalog file
 * in a scratch folder. Most tests first write a record of what is installed, then build a second
 * hosted list and pass it to a fixture helper, which turns it into paths or expected files for the
 * enUS locale and calls the function under test. The catalog file is the state these steps share,
 * so whether a record was written before a call, and at which version, decides the outcome.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "game_update/installed_update.hpp"
#include "game_update_test_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::update_entry;

class InstalledUpdateTest : public testing::UpdateTest {
 protected:
  // The defaults fit a folder recorded at v1 with v2 on offer, so a test passes only the argument
  // it wants to get wrong. A nullopt for the installed version stands for a caller that read no
  // record.
  Result<std::vector<FileToDownload>> plan(const ListDistributionResult& hosted,
                                           const std::optional<std::string>& installed = "v1",
                                           const std::string& hosted_version = "v2") {
    auto expected = expected_client_files(hosted, "enUS");
    if (!expected) return fail(expected.error());
    return plan_game_update(*expected, installed, hosted_version, catalog_path(), game());
  }
  // The paths come from the whole hosted list with no locale applied, unlike the expected files
  // that plan() works out for enUS.
  Result<RetiredUpdateFiles> retired(const ListDistributionResult& hosted) {
    auto paths = parse_hosted_paths(hosted);
    if (!paths) return fail(paths.error());
    return list_retired_update_files(catalog_path(), game(), *paths);
  }
  // The hosted version is fixed at v2. Tests record v1 beforehand, so reading v2 afterwards means
  // the record was rebuilt and reading v1 means it was kept.
  Result<RetiredUpdateFiles> reconcile(const ListDistributionResult& hosted) {
    auto paths = parse_hosted_paths(hosted);
    if (!paths) return fail(paths.error());
    auto expected = expected_client_files(hosted, *paths, "enUS");
    if (!expected) return fail(expected.error());
    return reconcile_installed_update(catalog_path(), game(), "v2", *paths, *expected);
  }
};

// Keeps the order of the files, so comparing the result also checks the order of the plan.
std::vector<std::string> paths_of(const std::vector<FileToDownload>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

// A file is planned when it has no record, or when its size or hash differs from the record.
// Bigger keeps its hash but grows from 5 to 6, and Rehashed keeps size 5 but gets a new hash.
// Dropped is recorded but no longer hosted, so there is nothing to fetch for it.
TEST_F(InstalledUpdateTest, PlanFetchesNewAndChangedUpdateFilesOnly) {
  ListDistributionResult installed;
  installed.updates = {update_entry("Data\\Same.MPQ", 'a', 5), update_entry("Data\\HashCase.MPQ", 'b', 5),
                       update_entry("Data\\Bigger.MPQ", 'c', 5), update_entry("Data\\Rehashed.MPQ", 'd', 5),
                       update_entry("Data\\Dropped.MPQ", 'e', 5)};
  record("v1", installed);

  ListDistributionResult hosted;
  hosted.game_files = {update_entry("Data\\expansion4.MPQ", 'f', 5)};  // stock: never planned
  hosted.updates = {update_entry("Data\\New.MPQ", '1', 5), update_entry("Data\\Same.MPQ", 'a', 5),
                    update_entry("Data\\HashCase.MPQ", 'b', 5), update_entry("Data\\Bigger.MPQ", 'c', 6),
                    update_entry("Data\\Rehashed.MPQ", '2', 5)};
  // Index 2 is HashCase, recorded with 64 lower-case b's. The upper-case hash must count as equal,
  // so the file stays out of the plan. Reordering the list above would change which entry this
  // touches.
  hosted.updates[2].hash = std::string(64, 'B');
  auto files = plan(hosted);
  ASSERT_TRUE(files) << files.error();
  // The plan follows the order of the hosted list, and its paths use forward slashes although the
  // list has backslashes.
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/New.MPQ", "Data/Bigger.MPQ", "Data/Rehashed.MPQ"}));
  EXPECT_EQ((*files)[0], (FileToDownload{"Data/New.MPQ", "updates", 5, hash_of('1')}));
}

TEST_F(InstalledUpdateTest, PlanInsistsOnTheRecordTheCallerRead) {
  ListDistributionResult list;
  list.updates = {update_entry("Data\\A.MPQ", 'a')};
  // A failed ASSERT leaves only this lambda, which is enough to keep error() from being called on
  // a successful result.
  const auto refused = [&](const Result<std::vector<FileToDownload>>& files) {
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message, kInconsistentUpdateRecord);
  };
  // Has to run before record(), while the catalog does not exist yet. The caller claims v1, but
  // there is nothing to confirm it.
  refused(plan(list));  // no catalog
  record("v1", list);
  refused(plan(list, "v0"));   // rewritten since it was read
  refused(plan(list, "   "));  // blank
  refused(plan(list, std::nullopt));
  // The installed version matches the record here, so the blank hosted version is the only thing
  // left to refuse, and it has its own message.
  auto blank_hosted = plan(list, "v1", " ");
  ASSERT_FALSE(blank_hosted);
  EXPECT_EQ(blank_hosted.error().message, "The available game update has no version. Check for updates again.");
}

// Hosted and recorded paths are matched without regard to case and across sections: MovedSection
// was recorded as an update and is now a game file in lower case, yet it is not retired. The
// retired paths keep the record's order and spelling.
TEST_F(InstalledUpdateTest, RetiresRecordedFilesThatNoSectionHostsAnyMore) {
  ListDistributionResult installed;
  installed.updates = {update_entry("Data\\Kept.MPQ", 'a'), update_entry("Data\\Gone-1.MPQ", 'b'),
                       update_entry("Data\\MovedSection.MPQ", 'c'), update_entry("Data\\enUS\\Gone-2.MPQ", 'd')};
  record("v1", installed);

  ListDistributionResult hosted;
  hosted.game_files = {update_entry("data\\movedsection.mpq", 'c')};
  hosted.updates = {update_entry("Data\\KEPT.MPQ", 'a'),
                    // Hosted for another locale only: still hosted, so not retired.
                    update_entry("Data\\deDE\\Other.MPQ", 'e')};
  auto files = retired(hosted);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->paths, (std::vector<std::string>{"Data/Gone-1.MPQ", "Data/enUS/Gone-2.MPQ"}));
  EXPECT_TRUE(files->refusals.empty());
}

TEST_F(InstalledUpdateTest, RefusedRecordedPathsStayInPlaceWithoutFailingTheList) {
  // A record that lists files in the player's own folders (as an older launcher may have
  // written): they are reported, and the other superseded files are still retired.
  const std::string catalog = "{\"format\":1,\"installations\":{" + nlohmann::json(game().string()).dump() +
                              ":{\"version\":\"v1\",\"files\":["
                              "{\"path\":\"Interface/AddOns/x.lua\",\"source\":\"updates\",\"size\":1,\"hash\":\"aa\"},"
                              "{\"path\":\"Data/Gone.MPQ\",\"source\":\"updates\",\"size\":1,\"hash\":\"aa\"},"
                              "{\"path\":\"Data/enUS/realmlist.wtf\",\"source\":\"updates\",\"size\":1,\"hash\":\"aa\"},"
                              "{\"path\":\"Data/expansion1.MPQ\",\"source\":\"game-files\",\"size\":1,\"hash\":\"aa\"}"
                              "]}}}";
  // Written as raw text instead of through record(), so these paths reach the reader without
  // passing write_receipts. The folder is the key of its entry and goes through the JSON library
  // to be quoted and escaped.
  testing::write_text(catalog_path(), catalog);
  // With an empty hosted list, none of the four recorded files is hosted, so what separates them
  // is their path and source alone.
  auto files = retired({});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->paths, (std::vector<std::string>{"Data/Gone.MPQ"}));
  // The stock archive is skipped silently.
  EXPECT_EQ(files->refusals,
            (std::vector<std::string>{
                "Could not safely save the retired game update file: Interface/AddOns/x.lua. The file stays where "
                "it is and is no longer treated as an update file.",
                "Could not safely save the retired game update file: Data/enUS/realmlist.wtf. The file stays where "
                "it is and is no longer treated as an update file."}));
}

// Folder names are matched without regard to case at the top level, directly below Data, and below
// a locale folder in Data. A bare folder name such as wtf is refused like the files in it.
TEST_F(InstalledUpdateTest, RetiredPathRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Data/Velmoran-Patch.MPQ", true},
      {"Data\\enUS\\patch-enUS-V.MPQ", true},
      {"Tools/readme.txt", true},
      {"Data/Interfaces.MPQ", true},  // only the folder is refused, not a prefix of a name
      {"WTF/Config.wtf", false},
      {"wtf", false},
      {"Logs/x.log", false},
      {"CACHE/x", false},
      {"Utils/x", false},
      {"Errors/x", false},
      {"Updates/x", false},
      {"interface/AddOns/x", false},
      {"_savedData/x", false},
      {"Screenshots/x.jpg", false},
      {"Data/Cache/x", false},
      {"data/interface/x", false},
      {"Data/Sound/x", false},
      {"Data/enUS/realmlist.wtf", false},
      {"Data/ZHTW/Realmlist.WTF", false},
      {"Data/deDE/Documentation/x", false},
      {"Data/enGB/Interface/x", false},
      {"Data/expansion4.MPQ", false},
      {"Wow.exe", false},
  };
  for (const auto& [path, allowed] : cases) {
    auto checked = check_retired_path(path);
    EXPECT_EQ(checked.has_value(), allowed) << path;
    // EXPECT_EQ does not stop the loop, so a path that was wrongly accepted still gets here and
    // has no error to read.
    if (!allowed && !checked) {
      EXPECT_EQ(checked.error().message, "Could not safely save the retired game update file: " + path +
                                             ". The file stays where it is and is no longer treated as an update "
                                             "file.");
    }
  }
  // On success the result is the path with forward slashes and its case unchanged.
  EXPECT_EQ(*check_retired_path("Data\\enUS\\X.MPQ"), "Data/enUS/X.MPQ");
  // A parent step, a colon, a trailing dot and a trailing space. Windows drops trailing dots and
  // spaces from names, so such a path could reach a different file than the one it spells.
  for (const char* unsafe : {"../x.MPQ", "Data/x:y.MPQ", "Data/x.MPQ.", "Data/x.MPQ "}) {
    EXPECT_FALSE(check_retired_path(unsafe)) << unsafe;
  }
}

TEST_F(InstalledUpdateTest, CachedVersionIsAdoptedOnlyWhenItNamesTheHostedOneAndNoRecordExists) {
  ListDistributionResult list;
  list.updates = {update_entry("Data\\A.MPQ", 'a')};
  EXPECT_FALSE(*adopt_cached_update_version(catalog_path(), game(), std::nullopt, "v2", list));
  // Versions are compared exactly: V2 is not v2.
  EXPECT_FALSE(*adopt_cached_update_version(catalog_path(), game(), "V2", "v2", list));
  // Both refusals must leave no catalog behind. This holds only before the adoption below, which
  // creates it.
  EXPECT_FALSE(fs::exists(catalog_path()));
  EXPECT_TRUE(*adopt_cached_update_version(catalog_path(), game(), "v2", "v2", list));
  EXPECT_EQ(*read_installed_update(catalog_path(), game()), "v2");
  // Cached and hosted versions agree on v3, so the existing v2 record alone causes the refusal,
  // and it stays as it was.
  EXPECT_FALSE(*adopt_cached_update_version(catalog_path(), game(), "v3", "v3", list));
  EXPECT_EQ(*read_installed_update(catalog_path(), game()), "v2");
}

TEST_F(InstalledUpdateTest, ReconcileRebuildsTheRecordUnlessSupersededFilesRemain) {
  ListDistributionResult old_list;
  old_list.updates = {update_entry("Data\\A.MPQ", 'a'), update_entry("Data\\Old.MPQ", 'b')};
  ListDistributionResult new_list;
  new_list.updates = {update_entry("Data\\A.MPQ", 'c')};

  // Unreadable: rebuilt at the hosted version.
  testing::write_text(catalog_path(), "{broken");
  auto rebuilt = reconcile(new_list);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_TRUE(rebuilt->paths.empty());
  EXPECT_EQ(*read_installed_update(catalog_path(), game()), "v2");

  // A record that still lists a superseded file is kept, and the file is named.
  record("v1", old_list);
  // A.MPQ has a new hash but is still hosted, so only Old.MPQ counts as superseded. That one file
  // is enough to keep the record at v1.
  auto kept = reconcile(new_list);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->paths, (std::vector<std::string>{"Data/Old.MPQ"}));
  EXPECT_EQ(*read_installed_update(catalog_path(), game()), "v1");
}

TEST(RestoreNeeded, AnswerCarriesOnlyTheNotice) {
  UpdateCheckResult expected;
  expected.restore_needed = true;
  expected.repair_notice = "The installed update record needs to be recovered. Run Quick Repair to identify only "
                           "the Velmoran files that need restoring.";
  // Compares the whole result, so setting any further field that takes part in the comparison
  // would fail here.
  EXPECT_EQ(restore_needed_result(), expected);
  EXPECT_EQ(expected.repair_notice->size(), 124u);
}

}  // namespace
}  // namespace velmoran
