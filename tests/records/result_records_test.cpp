/*
 * Compares the JSON text that to_json writes for result records with complete expected strings, so
 * key names, key order, spacing, number form and the treatment of absent values are all fixed at
 * once. The tests fill records in memory and serialize them, except the last, which first decodes
 * a service reply and then serializes one account out of it. Expected texts are raw string
 * literals joined by the compiler, so a doubled backslash in them is a JSON escape, while in an
 * ordinary literal it stands for one character.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/records_json.hpp"

namespace velmoran {
namespace {

// A record nobody filled still writes its complete set of keys: empty lists become [] and absent
// texts become null, so a reader can rely on the keys being present.
TEST(ResultRecords, EmptyUpdateCheckResultCarriesAllFourteenKeys) {
  EXPECT_EQ(to_json(UpdateCheckResult{}),
            R"({"upToDate":false,"filesChecked":0,"filesNeedingUpdate":0,"filesToDownload":[],)"
            R"("restoreNeeded":false,"updateAvailable":false,"updateVersion":null,"retiredFiles":[],)"
            R"("repairNotice":null,"retainedMismatches":[],"movedExtraFiles":[],"notMovedExtraFiles":[],)"
            R"("missingStockFiles":[],"unrestorableStockFiles":[]})");
}

TEST(ResultRecords, UpdateCheckResultMergesTheExtraAndStockLists) {
  UpdateCheckResult result;
  result.up_to_date = false;
  // This is 2^64 - 1, the largest 64-bit unsigned value. A writer that passed it through a double
  // would round it to 18446744073709551616, so the exact digits prove that integers stay integers.
  result.files_checked = 18446744073709551615u;
  result.files_needing_update = 1;
  result.files_to_download = {{"Data\\a.MPQ", "updates", 42, "ff"}};
  result.update_available = true;
  result.update_version = "2";
  result.repair_notice = "Run a repair.";
  result.retired_files = {"old.MPQ"};
  result.retained_mismatches = {"WTF/Config.wtf"};
  // The four inner lists are, in order, moved, not moved, missing and unrestorable. The JSON has
  // no key for the group itself: they appear as four separate top-level lists. Different names in
  // each make a swapped pair visible.
  result.extra_and_stock = {{"moved"}, {"kept.dll"}, {"missing"}, {"lost"}};
  EXPECT_EQ(to_json(result),
            R"({"upToDate":false,"filesChecked":18446744073709551615,"filesNeedingUpdate":1,)"
            R"("filesToDownload":[{"path":"Data\\a.MPQ","source":"updates","size":42,"hash":"ff"}],)"
            R"("restoreNeeded":false,"updateAvailable":true,"updateVersion":"2","retiredFiles":["old.MPQ"],)"
            R"("repairNotice":"Run a repair.","retainedMismatches":["WTF/Config.wtf"],"movedExtraFiles":["moved"],)"
            R"("notMovedExtraFiles":["kept.dll"],"missingStockFiles":["missing"],"unrestorableStockFiles":["lost"]})");
}

TEST(ResultRecords, WebsiteAccountSummaryLeavesOutOnlyEmptyWarnings) {
  // The nullopt inside the game account is its saved password and the last braces are the
  // warnings. The two absences are written differently: the password stays as null, while the
  // empty warnings drop their key.
  WebsiteAccountSummary summary{"a@b.c", "Jaina", 5, 7, {{"1024", "jaina", "Offline", false, std::nullopt}}, {}};
  const std::string without =
      R"({"email":"a@b.c","displayName":"Jaina","silver":5,"gold":7,)"
      R"("gameAccounts":[{"gameAccountId":"1024","username":"jaina","onlineStatus":"Offline","banned":false,"savedPassword":null}]})";
  EXPECT_EQ(to_json(summary), without);
  summary.warnings = {"Saved password unavailable."};
  // Cuts the closing brace off the earlier text and appends the new key with a fresh brace, which
  // also shows that warnings come last and change nothing before them.
  EXPECT_EQ(to_json(summary), without.substr(0, without.size() - 1) + R"(,"warnings":["Saved password unavailable."]})");
}

// The realm summary appears twice to separate absent from zero: unset counts are null, but a count
// of 0 is written as 0. The values 0 to 5 differ, so two exchanged fields would fail the
// comparison.
TEST(ResultRecords, FixedKeyOrderAndNullForAbsentValues) {
  const struct {
    std::string written;
    const char* expected;
  } cases[] = {
      {to_json(LogoutResult{}), R"({"warnings":[]})"},
      {to_json(RealmStatusSummary{}),
       R"({"online":false,"onlinePlayers":null,"totalAccounts":null,"totalCharacters":null,)"
       R"("totalWebsiteAccounts":null,"allianceCharacters":null,"hordeCharacters":null})"},
      {to_json(RealmStatusSummary{true, 0, 1, 2, 3, 4, 5}),
       R"({"online":true,"onlinePlayers":0,"totalAccounts":1,"totalCharacters":2,)"
       R"("totalWebsiteAccounts":3,"allianceCharacters":4,"hordeCharacters":5})"},
      {to_json(DownloadUpdatesResult{}), R"({"savedFilesLocation":null})"},
      {to_json(DownloadUpdatesResult{"D:\\WoW\\_savedData"}), R"({"savedFilesLocation":"D:\\WoW\\_savedData"})"},
      {to_json(LauncherUpdateInfo{false, "1.0.25", std::nullopt, std::nullopt, std::nullopt}),
       R"({"available":false,"currentVersion":"1.0.25","version":null,"notes":null,"pubDate":null})"},
      {to_json(GameDirectoryStatus{true, true, true, false, false, true, std::nullopt, "Velmoran.exe", "/wow", "m"}),
       R"({"configured":true,"exists":true,"hasClientStructure":true,"hasGameExecutable":false,)"
       R"("gameClientRunning":false,"hasMopData":true,"executableName":null,)"
       R"("requiredExecutableName":"Velmoran.exe","path":"/wow","message":"m"})"},
      {to_json(FailedFile{"a", "b"}), R"({"path":"a","error":"b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// The two halves are opposites: one has an error and no inspection, the other an inspection and no
// error. In both the missing side is written as null and the empty lists remain.
TEST(ResultRecords, ExtrasResolutionWithAndWithoutItsInspection) {
  ExtrasResolution failed;
  failed.inspection_error = "Could not inspect.";
  failed.action = "move";
  failed.failed_files = {{"x.dll", "denied"}};
  failed.remaining_files = {"y.dll"};
  failed.cancelled = true;
  EXPECT_EQ(to_json(failed),
            R"({"inspection":null,"inspectionError":"Could not inspect.","action":"move","completedFiles":[],)"
            R"("failedFiles":[{"path":"x.dll","error":"denied"}],"remainingFiles":["y.dll"],"destination":null,"cancelled":true})");

  ExtrasResolution done;
  // Filled by position: locale, clone destination, installed locales, extra files, repair files,
  // unavailable files, warnings. Moving a field in the struct would silently shift these values.
  done.inspection = SetupInspection{"enUS", "", {"enUS"}, {}, {{"p", "game-files", 1, "h"}}, {}, {}};
  done.action = "delete";
  done.completed_files = {"z.dll"};
  EXPECT_EQ(to_json(done),
            R"({"inspection":{"locale":"enUS","cloneDestination":"","installedLocales":["enUS"],"extraFiles":[],)"
            R"("repairFiles":[{"path":"p","source":"game-files","size":1,"hash":"h"}],"unavailableFiles":[],"warnings":[]},)"
            R"("inspectionError":null,"action":"delete","completedFiles":["z.dll"],"failedFiles":[],"remainingFiles":[],)"
            R"("destination":null,"cancelled":false})");
}

// The reply carries the id as the number 1024, yet the record writes it as the text "1024". The
// reply also lacks a saved password, which comes out as null.
TEST(ResultRecords, NumericGameAccountIdIsWrittenAsItsDigits) {
  const auto reply = decode_api_envelope(
      R"({"success":true,"data":{"account":{"email":"e","displayName":"d","silver":0,"gold":0,)"
      R"("gameAccounts":[{"gameAccountId":1024,"username":"u","onlineStatus":"Online","banned":true}]}}})");
  // Must stop the test here on failure, because the next statement dereferences the reply.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(to_json(reply->data->account.game_accounts.at(0)),
            R"({"gameAccountId":"1024","username":"u","onlineStatus":"Online","banned":true,"savedPassword":null})");
}

}  // namespace
}  // namespace velmoran
