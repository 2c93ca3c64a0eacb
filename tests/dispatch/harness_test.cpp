// The command harness end to end: the real permission check, dispatcher and App behind
// velmoran-invoke, driven through standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/version.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::read_text;
using testing::run_invoke;
using testing::write_text;

// Each run() starts the harness afresh on the same data folder, so what one run leaves for the
// next passes through files there. Tests look answers up by call id, because tasks may answer out
// of order.
class HarnessTest : public testing::ScratchTest {
 protected:
  fs::path data_dir() const { return scratch / "data"; }
  fs::path settings_file() const { return data_dir() / "launcher-settings.json"; }
  testing::InvokeRun run(const std::vector<Json>& calls) {
    auto result = run_invoke(calls, {.data_dir = data_dir(), .env = {}});
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    return result;
  }
};

using testing::call;

// The first save must trim the spaces around the folder and store the limit 5 as 5.0. The load and
// the second save then have to give back the same three values.
TEST_F(HarnessTest, SettingsSavedThenLoadedInThisRunAndTheNext) {
  auto first = run({
      call(1, "save_launcher_settings",
           {{"settings", {{"gameDirectory", "  /games/velmoran  "}, {"downloadSpeedLimitMbps", 5}}}}),
      call(2, "load_launcher_settings"),
      // Null values of these two keys keep what is stored.
      call(3, "save_launcher_settings", {{"settings", {{"clearCacheOnLaunch", nullptr}, {"downloadSpeedLimitMbps", nullptr}}}}),
  });
  const Json expected = Json::parse(R"({"gameDirectory":"/games/velmoran","clearCacheOnLaunch":false,"downloadSpeedLimitMbps":5.0})");
  EXPECT_EQ(first.answer(1), (Json{{"id", 1}, {"ok", expected}}));
  EXPECT_EQ(first.answer(2), (Json{{"id", 2}, {"ok", expected}}));
  EXPECT_EQ(first.answer(3), (Json{{"id", 3}, {"ok", expected}}));
  // The text itself is compared because Json equality treats 5 and 5.0 as the same number; only
  // this check pins the layout and the decimal form on disk.
  EXPECT_EQ(read_text(settings_file()),
            "{\n  \"gameDirectory\": \"/games/velmoran\",\n  \"clearCacheOnLaunch\": false,\n"
            "  \"downloadSpeedLimitMbps\": 5.0\n}");
  // A new run has nothing in memory from the first, so this answer can come only from the settings
  // file.
  auto second = run({call(7, "load_launcher_settings")});
  EXPECT_EQ(second.answer(7), (Json{{"id", 7}, {"ok", expected}}));
}

// Every case fails while the settings argument is decoded, so the save never begins and the file
// must not appear.
TEST_F(HarnessTest, MalformedPatchesAreRefusedAndNothingIsWritten) {
  const std::string lead = "invalid args `settings` for command `save_launcher_settings`: ";
  struct Case {
    Json args;
    std::string error;
  };
  // The cases cover a key in the wrong case, a value of the wrong type, an array in place of the
  // object, null, and no settings key at all. The array gets a length error, not a type error: two
  // elements were given where three are expected.
  const std::vector<Case> cases = {
      {{{"settings", {{"GameDirectory", "/x"}}}},
       lead + "unknown field `GameDirectory`, expected one of `gameDirectory`, `clearCacheOnLaunch`, "
              "`downloadSpeedLimitMbps`"},
      {{{"settings", {{"clearCacheOnLaunch", "yes"}}}}, lead + "invalid type: string \"yes\", expected a boolean"},
      {{{"settings", Json::array({nullptr, true})}},
       lead + "invalid length 2, expected struct LauncherSettingsPatch with 3 elements"},
      {{{"settings", nullptr}}, lead + "invalid type: null, expected struct LauncherSettingsPatch"},
      {Json::object(), lead + "command save_launcher_settings missing required key settings"},
  };
  std::vector<Json> calls;
  // The case index serves as the call id, so each answer finds its case again. Sharing one run is
  // fine here because no case gets as far as its body.
  for (std::size_t i = 0; i < cases.size(); ++i) calls.push_back(call(static_cast<int>(i), "save_launcher_settings", cases[i].args));
  auto result = run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(result.answer(static_cast<int>(i)), (Json{{"id", i}, {"error", cases[i].error}}));
  }
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(HarnessTest, ArgumentKindsAreCheckedBeforeTheBodyRuns) {
  struct Case {
    std::string command;
    Json args;
    std::string error;  // "" for a null result
  };
  // The message shows how far a call got: "invalid args" comes from decoding, while "Game
  // directory is not configured" comes from a body that ran with accepted arguments. In the last
  // case the complaint is about the null password, not about the number given as username.
  const std::vector<Case> cases = {
      {"cancel_download", Json::object(), ""},
      {"cancel_download", {{"operationId", nullptr}}, ""},
      {"cancel_download", {{"operationId", 5}},
       "invalid args `operationId` for command `cancel_download`: invalid type: integer `5`, expected a string"},
      // Injected names in the arguments object change nothing.
      {"cancel_download", {{"app", 1}, {"cancelFlag", true}, {"state", "x"}}, ""},
      {"repair_check", {{"invalidateCache", true}, {"operationId", "op"}},
       "invalid args `mode` for command `repair_check`: command repair_check missing required key mode"},
      // Decoded, the body runs and asks for the game folder.
      {"repair_check", {{"mode", "quick"}}, "Game directory is not configured"},
      {"repair_check", {{"mode", "quick"}, {"invalidateCache", "yes"}},
       "invalid args `invalidateCache` for command `repair_check`: invalid type: string \"yes\", expected a boolean"},
      {"prepare_game_directory", {{"mode", "new"}, {"gameDirectory", "/g"}},
       "Choose an existing location for the new client: /g"},
      {"prepare_game_directory", {{"mode", "new"}},
       "invalid args `gameDirectory` for command `prepare_game_directory`: command prepare_game_directory missing "
       "required key gameDirectory"},
      {"website_login", {{"email", "a@b.c"}, {"password", "p"}},
       "invalid args `remember` for command `website_login`: command website_login missing required key remember"},
      {"website_login", {{"email", "a@b.c"}, {"password", "p"}, {"remember", "true"}},
       "invalid args `remember` for command `website_login`: invalid type: string \"true\", expected a boolean"},
      {"website_login", {{"email", nullptr}, {"password", "p"}, {"remember", true}},
       "invalid args `email` for command `website_login`: invalid type: null, expected a string"},
      {"download_updates", {{"args", Json::object()}},
       "invalid args `args` for command `download_updates`: missing field `filesToDownload`"},
      {"download_updates", {{"args", {{"filesToDownload", Json::array()}}}, {"operationId", "x"}},
       "Game directory is not configured"},
      {"launch_game", {{"account", nullptr}}, "Game directory is not configured"},
      {"launch_game", {{"account", {{"username", 5}, {"password", nullptr}}}},
       "invalid args `account` for command `launch_game`: invalid type: null, expected a string"},
  };
  // One run per case: a body that runs takes the one operation slot, and calls of one run are
  // answered concurrently, so a neighbour would find it taken.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command + " " + cases[i].args.dump());
    auto result = run({call(static_cast<int>(i), cases[i].command, cases[i].args)});
    // answer() alone would not reveal a duplicate, so the number of answers for this id is checked
    // separately.
    EXPECT_EQ(result.answers_for(static_cast<int>(i)), 1u);
    // An empty error text means success with null: case 0 expects {"id":0,"ok":null}, while case 2
    // expects its id with the error text.
    const Json expected = cases[i].error.empty() ? Json{{"id", i}, {"ok", nullptr}} : Json{{"id", i}, {"error", cases[i].error}};
    EXPECT_EQ(result.answer(static_cast<int>(i)), expected);
    // Holds also for the cases whose body runs: they fail before any progress is reported.
    EXPECT_TRUE(result.events("operation-progress").empty());
  }
  // Ids may be strings as well as numbers and come back as sent. The junk argument is ignored, as
  // this command takes none.
  auto catalog = run({Json{{"id", "catalog"}, {"command", "get_addon_catalog"}, {"args", {{"junk", Json::array({1})}}}}});
  EXPECT_EQ(catalog.answer("catalog")["ok"]["status"], "underDevelopment");
}

TEST_F(HarnessTest, UnknownAndRefusedNamesAndBadLines) {
  // A Json string is sent as a raw line, which is how text that is not valid JSON gets to the
  // harness. Calls "a", "b" and "d" also show that the args key may be left out.
  auto result = run({
      Json{{"id", "a"}, {"command", "Load_launcher_settings"}},
      Json{{"id", "b"}, {"command", "window|center"}},
      Json("{not json"),
      Json{{"id", "c"}, {"args", Json::object()}},
      Json{{"id", "d"}, {"command", "load_launcher_settings"}},
  });
  // The two names fail with different words: a plain unknown name is refused by the permission
  // check, while one containing "|" is reported as not found.
  EXPECT_EQ(result.answer("a"), (Json{{"id", "a"}, {"error", "Command Load_launcher_settings not allowed by ACL"}}));
  EXPECT_EQ(result.answer("b"), (Json{{"id", "b"}, {"error", "Command window|center not found"}}));
  ASSERT_EQ(result.lines.size(), 5u);
  // No id can be read from a broken line, so its answer carries null and has to be found by
  // position. The call without a command still gets its own id back.
  EXPECT_EQ(result.lines[2]["id"], nullptr);
  EXPECT_TRUE(result.lines[2]["error"].get<std::string>().starts_with("Invalid call line: "));
  EXPECT_TRUE(result.answer("c").contains("error"));
  EXPECT_TRUE(result.answer("d").contains("ok")) << "the harness goes on after a bad line";
}

TEST_F(HarnessTest, CallLinesNestedPastTheLimitGetOneAnswerEach) {
  // The whole line `levels` deep: the call object, its arguments and arrays inside them.
  auto line = [](int id, std::size_t levels) {
    // The call object and its arguments object take two levels, so 127 levels means 125 arrays.
    // `levels` must be at least 2, or the unsigned subtraction wraps round.
    const std::size_t arrays = levels - 2;
    return Json(R"({"id":)" + std::to_string(id) + R"(,"command":"load_launcher_settings","args":{"x":)" +
                std::string(arrays, '[') + std::string(arrays, ']') + "}}");
  };
  // 127 is the deepest line accepted and 128 the first refused. A million levels would threaten
  // the stack of a reader that recursed once per level, and the call after it shows that the
  // harness is still running.
  auto result = run({line(1, 127), line(2, 128), line(3, 1'000'000), call(4, "load_launcher_settings")});
  ASSERT_EQ(result.lines.size(), 4u);
  EXPECT_TRUE(result.answer(1).contains("ok"));
  for (int id : {2, 3}) {
    // Even a line refused for its depth is answered under its own id, not with null as a broken
    // line is.
    EXPECT_EQ(result.answer(id), (Json{{"id", id}, {"error", "Invalid call line: nested 128 levels deep or deeper"}}));
  }
  EXPECT_TRUE(result.answer(4).contains("ok"));
}

TEST_F(HarnessTest, OpeningIsPrintedInsteadOfDone) {
  const fs::path game = scratch / "game";
  fs::create_directories(game / "Data");
  // The folder has to be saved first, because open_addons_folder takes no path and works from the
  // stored settings.
  auto result = run({
      call(1, "save_launcher_settings", {{"settings", {{"gameDirectory", game.string()}}}}),
      call(2, "open_addons_folder"),
  });
  EXPECT_EQ(result.answer(2), (Json{{"id", 2}, {"ok", nullptr}}));
  bool printed = false;
  for (const auto& line : result.lines) {
    // Ordinary answers have no "open" key, and reading a missing key of a const Json is not
    // allowed, hence the contains() check first.
    if (line.contains("open")) printed = line["open"] == (game / "Interface" / "AddOns").string();
  }
  EXPECT_TRUE(printed) << "no {\"open\"} line for the AddOns folder";
  // The test made only Data, so the command itself must have created Interface/AddOns.
  EXPECT_TRUE(fs::is_directory(game / "Interface" / "AddOns"));
}

TEST_F(HarnessTest, DiagnosticsRunAsATaskAndAreAnswered) {
  // Only this log is written, so the report must show one log with its text and the other as
  // unavailable.
  write_text(data_dir() / "saved-data.log", "2025-03-07 18:04:09 UTC  Moved a\n");
  // The first call runs as a task and the second inline, so either answer may be printed first.
  // Input ends right after them, yet the task's answer must still come out before the harness
  // exits.
  auto result = run({call(1, "collect_diagnostics"), call(2, "recover_launcher_settings")});
  EXPECT_EQ(result.answer(1)["ok"],
            "Velmoran Launcher " + std::string(launcher_version()) + " diagnostics\n\n--- update-checked-files.log ---\n(log unavailable)\n\n"
            "--- saved-data.log ---\n2025-03-07 18:04:09 UTC  Moved a\n\n");
  EXPECT_EQ(result.answers_for(1), 1u);
  EXPECT_EQ(result.answers_for(2), 1u);
}

}  // namespace
}  // namespace velmoran
