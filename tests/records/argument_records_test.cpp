/*
 * Checks the decoders that turn JSON trees into settings patches, download arguments and launch
 * accounts. Each test walks a table: a row's text is parsed into a tree, the tree goes to the
 * decoder, and the outcome is compared with the expected record or the exact refusal. A tree
 * carries no text positions, so these refusals name no line or column. Records may come as objects
 * or as arrays in field order, and the tables pin where the two forms differ.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "decode_test_support.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using nlohmann::ordered_json;
using testing::refusal;

// Parsing throws on malformed JSON, so a row has to be well-formed text whose only fault lies in
// its shape, types or values.
ordered_json tree(const char* text) { return ordered_json::parse(text); }

// gameDirectory has three states: an empty outer optional for an absent key, an outer optional
// holding an empty one for null, and a text. The other two fields fold null into absent, so the
// row with both null expects the same as {}. Values pass through unjudged: three spaces, -0.5 and
// 10000.5 arrive as sent.
TEST(SettingsPatch, TellsAbsentNullAndValueApart) {
  const struct {
    const char* json;
    LauncherSettingsPatch expected;
  } cases[] = {
      {"{}", {}},
      {R"({"gameDirectory":null})", {std::optional<std::string>(), std::nullopt, std::nullopt}},
      {R"({"gameDirectory":"   "})", {std::optional<std::string>("   "), std::nullopt, std::nullopt}},
      {R"({"clearCacheOnLaunch":null,"downloadSpeedLimitMbps":null})", {}},
      {R"({"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":5})", {std::nullopt, false, 5.0}},
      {R"({"downloadSpeedLimitMbps":-0.5})", {std::nullopt, std::nullopt, -0.5}},
      {R"({"downloadSpeedLimitMbps":10000.5})", {std::nullopt, std::nullopt, 10000.5}},
      {R"(["D:\\WoW",true,12.5])", {std::optional<std::string>("D:\\WoW"), true, 12.5}},
      {R"([null,null,null])", {std::optional<std::string>(), std::nullopt, std::nullopt}},
      // Given twice in the page's text: the shell keeps the later value.
      {R"({"clearCacheOnLaunch":true,"clearCacheOnLaunch":false})", {std::nullopt, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto patch = decode_settings_patch(tree(c.json));
    // Ends the test at the first refused row, because the next line dereferences the result.
    ASSERT_TRUE(patch) << c.json << ": " << patch.error();
    EXPECT_EQ(*patch, c.expected) << c.json;
  }
}

// Names match by exact case, so GameDirectory is unknown. An array must hold all three elements:
// two are refused as length 2, and a fourth brings the other wording, "expected fewer elements in
// array". An empty array reports length 1, while the download arguments below report 0 for theirs.
TEST(SettingsPatch, RefusalsUseTheReadersTemplatesWithoutPosition) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"theme":"dark"})",
       "unknown field `theme`, expected one of `gameDirectory`, `clearCacheOnLaunch`, `downloadSpeedLimitMbps`"},
      {R"({"GameDirectory":"x"})",
       "unknown field `GameDirectory`, expected one of `gameDirectory`, `clearCacheOnLaunch`, `downloadSpeedLimitMbps`"},
      {R"({"clearCacheOnLaunch":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"gameDirectory":5})", "invalid type: integer `5`, expected a string"},
      {R"({"downloadSpeedLimitMbps":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"downloadSpeedLimitMbps":[5]})", "invalid type: sequence, expected f64"},
      {R"({"gameDirectory":{}})", "invalid type: map, expected a string"},
      // Keys are examined in byte order: the type fault of clearCacheOnLaunch comes first.
      {R"({"zzz":1,"clearCacheOnLaunch":"x"})", "invalid type: string \"x\", expected a boolean"},
      {"[]", "invalid length 1, expected struct LauncherSettingsPatch with 3 elements"},
      {R"(["x"])", "invalid length 1, expected struct LauncherSettingsPatch with 3 elements"},
      {R"(["x",true])", "invalid length 2, expected struct LauncherSettingsPatch with 3 elements"},
      {R"(["x",true,1,2])", "invalid length 4, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct LauncherSettingsPatch"},
      {"null", "invalid type: null, expected struct LauncherSettingsPatch"},
      {"\"x\"", "invalid type: string \"x\", expected struct LauncherSettingsPatch"},
  };
  // A row that decodes after all yields "ok", which matches no message, so success needs no check
  // of its own.
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_settings_patch(tree(c.json))), c.message) << c.json;
}

// Null and absent mean the same for both optional fields. Trailing optional elements of the array
// form may be left out: [[],25] leaves updateVersion empty, whereas the settings patch refuses a
// short array. The speed limit takes whole numbers, so 50 becomes 50.0, and -1 passes without a
// range check. An unknown key of a file, such as name, is dropped.
TEST(DownloadUpdatesArgsDecoding, AcceptedForms) {
  const FileToDownload file{"Data/a.MPQ", "game-files", 1048576, "ab"};
  const struct {
    const char* json;
    DownloadUpdatesArgs expected;
  } cases[] = {
      {R"({"filesToDownload":[]})", {}},
      {R"({"filesToDownload":[],"speedLimitMbps":null,"updateVersion":null})", {}},
      {R"({"filesToDownload":[],"speedLimitMbps":50})", {{}, 50.0, std::nullopt}},
      {R"({"filesToDownload":[],"speedLimitMbps":50.5})", {{}, 50.5, std::nullopt}},
      {R"({"filesToDownload":[],"speedLimitMbps":-1,"updateVersion":"18414.2"})", {{}, -1.0, "18414.2"}},
      {R"([[],25])", {{}, 25.0, std::nullopt}},
      {R"([[],null,"v2"])", {{}, std::nullopt, "v2"}},
      {R"({"filesToDownload":[{"path":"Data/a.MPQ","source":"game-files","size":1048576,"hash":"ab","name":"a"}]})",
       {{file}, std::nullopt, std::nullopt}},
      {R"({"filesToDownload":[["Data/a.MPQ","game-files",1048576,"ab"]]})", {{file}, std::nullopt, std::nullopt}},
      {R"({"filesToDownload":[{"path":"p","source":"updates","size":0,"hash":""}]})",
       {{{"p", "updates", 0, ""}}, std::nullopt, std::nullopt}},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":18446744073709551615,"hash":"h"}]})",
       {{{"p", "s", 18446744073709551615u, "h"}}, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto args = decode_download_updates_args(tree(c.json));
    ASSERT_TRUE(args) << c.json << ": " << args.error();
    EXPECT_EQ(*args, c.expected) << c.json;
  }
}

// A size must be written as an integer: 1048576.0 and 1e3 are refused although their values are
// whole. -1 is an integer outside u64, hence a value fault, while 18446744073709551616, one past
// the largest u64, reaches the decoder as a double and becomes a type fault. Of several missing
// fields the first in record order is named: with path and size alone, source is reported rather
// than hash.
TEST(DownloadUpdatesArgsDecoding, Refusals) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {"[]", "invalid length 0, expected struct DownloadUpdatesArgs with 3 elements"},
      {"{}", "missing field `filesToDownload`"},
      {R"([[],1,"v",4])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct DownloadUpdatesArgs"},
      {"7", "invalid type: integer `7`, expected struct DownloadUpdatesArgs"},
      {R"({"filesToDownload":null})", "invalid type: null, expected a sequence"},
      {R"({"filesToDownload":{}})", "invalid type: map, expected a sequence"},
      {R"({"filesToDownload":[],"speedLimitMbps":"50"})", "invalid type: string \"50\", expected f64"},
      {R"({"filesToDownload":[],"updateVersion":3})", "invalid type: integer `3`, expected a string"},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":1048576.0,"hash":"h"}]})",
       "invalid type: floating point `1048576.0`, expected u64"},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":1e3,"hash":"h"}]})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":-1,"hash":"h"}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":18446744073709551616,"hash":"h"}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"filesToDownload":[{"path":"p","source":"s","size":"1","hash":"h"}]})",
       "invalid type: string \"1\", expected u64"},
      {R"({"filesToDownload":[{"path":null,"source":"s","size":1,"hash":"h"}]})",
       "invalid type: null, expected a string"},
      {R"({"filesToDownload":[{}]})", "missing field `path`"},
      {R"({"filesToDownload":[{"path":"p","size":1}]})", "missing field `source`"},
      {R"({"filesToDownload":[["p","s",1]]})", "invalid length 3, expected struct FileToDownload with 4 elements"},
      {R"({"filesToDownload":[["p","s",1,"h","x"]]})", "invalid length 5, expected fewer elements in array"},
      {R"({"filesToDownload":[7]})", "invalid type: integer `7`, expected struct FileToDownload"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_download_updates_args(tree(c.json))), c.message) << c.json;
}

// Success has two layers: the Result tells whether decoding worked, and the optional inside it is
// empty when the input was null. Keys may come in any order, and an unknown one is ignored, unlike
// in the settings patch.
TEST(GameLaunchAccountDecoding, AcceptedForms) {
  const struct {
    const char* json;
    std::optional<GameLaunchAccount> expected;
  } cases[] = {
      {"null", std::nullopt},
      {R"({"username":"arthas","password":"","savePassword":false})", GameLaunchAccount{"arthas", "", false}},
      {R"(["arthas","pw",true])", GameLaunchAccount{"arthas", "pw", true}},
      {R"({"savePassword":true,"password":"p","username":"u","extra":[1]})", GameLaunchAccount{"u", "p", true}},
  };
  for (const auto& c : cases) {
    const auto account = decode_optional_game_launch_account(tree(c.json));
    ASSERT_TRUE(account) << c.json << ": " << account.error();
    EXPECT_EQ(*account, c.expected) << c.json;
  }
}

// savePassword has to be a real boolean; neither null nor the text "yes" stands in for it.
// Refusals name GameLaunchAccount itself, although the decoder called here also takes null.
TEST(GameLaunchAccountDecoding, Refusals) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"username":"arthas"})", "missing field `password`"},
      // password sorts before username, so its type fault is the one reported.
      {R"({"username":5,"password":null,"savePassword":true})", "invalid type: null, expected a string"},
      {R"({"username":"u","password":"p","savePassword":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"username":"u","password":"p","savePassword":null})", "invalid type: null, expected a boolean"},
      {R"(["u","p"])", "invalid length 2, expected struct GameLaunchAccount with 3 elements"},
      {R"(["u","p",true,1])", "invalid length 4, expected fewer elements in array"},
      {"false", "invalid type: boolean `false`, expected struct GameLaunchAccount"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(decode_optional_game_launch_account(tree(c.json))), c.message) << c.json;
  }
  // The plain decoder has no empty state to return, so the null that the optional one accepts is
  // refused here.
  EXPECT_EQ(refusal(decode_game_launch_account(tree("null"))), "invalid type: null, expected struct GameLaunchAccount");
}

}  // namespace
}  // namespace velmoran
