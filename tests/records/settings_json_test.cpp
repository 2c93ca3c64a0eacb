/*
 * Checks launcher settings in both directions. Writing has one fixed form per purpose, an indented
 * text for the file and a compact line for results, while reading accepts looser input and fills
 * gaps with defaults. The table of written values joins the two by reading each file text back and
 * comparing whole records. Refusals are compared as full messages including line and column, so
 * moving a character in a sample means recounting its position.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode_test_support.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using testing::refusal;

TEST(SettingsFileText, DefaultFileIsFiveLinesAnd91Bytes) {
  const std::string text = settings_file_text(LauncherSettings{});
  EXPECT_EQ(text,
            "{\n"
            "  \"gameDirectory\": null,\n"
            "  \"clearCacheOnLaunch\": false,\n"
            "  \"downloadSpeedLimitMbps\": 0.0\n"
            "}");
  // The lines take 2 + 25 + 31 + 32 + 1 = 91 bytes, counting the four newlines. A carriage return
  // or a final newline would change the total.
  EXPECT_EQ(text.size(), 91u);
}

TEST(SettingsFileText, CompactResultOfTheDefaultsIs78Bytes) {
  const std::string text = to_json(LauncherSettings{});
  EXPECT_EQ(text, R"({"gameDirectory":null,"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":0.0})");
  // The file form's 91 bytes lose 4 newlines, 6 spaces of indentation and 3 spaces after colons,
  // which leaves 78.
  EXPECT_EQ(text.size(), 78u);
}

// The limits show how doubles are written: whole values keep a fraction (5.0), a tiny one uses an
// exponent (1e-6), and 33.33333333333333 has enough digits to give back the same double.
TEST(SettingsFileText, ValuesInTheirWrittenForm) {
  const struct {
    LauncherSettings settings;
    const char* compact;
  } cases[] = {
      {{"C:\\Games\\World of Warcraft", true, 10000.0},
       R"({"gameDirectory":"C:\\Games\\World of Warcraft","clearCacheOnLaunch":true,"downloadSpeedLimitMbps":10000.0})"},
      {{"/srv/wow \"5.4.8\"\t", false, 12.5},
       R"({"gameDirectory":"/srv/wow \"5.4.8\"\t","clearCacheOnLaunch":false,"downloadSpeedLimitMbps":12.5})"},
      {{std::nullopt, false, 5.0}, R"({"gameDirectory":null,"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":5.0})"},
      {{std::nullopt, false, 1e-6}, R"({"gameDirectory":null,"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":1e-6})"},
      {{std::nullopt, false, 1.0 / 3.0 * 100.0},
       R"({"gameDirectory":null,"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":33.33333333333333})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.settings), c.compact);
    // The file form holds the same values and reads back unchanged.
    const std::string file = settings_file_text(c.settings);
    EXPECT_NE(file.back(), '\n');
    const auto read = decode_launcher_settings_file(file);
    ASSERT_TRUE(read) << read.error();
    // Doubles are compared exactly here, without a tolerance, so a writer that dropped a needed
    // digit would fail.
    EXPECT_EQ(*read, c.settings);
  }
}

// Absent keys and missing array tail elements keep their defaults, and array elements are taken in
// field order. Key names are case-sensitive: "GameDirectory":5 is skipped as unknown, so its wrong
// type does no harm. Decoding applies no range check to -0.5 or 20000, and keeps spaces around a
// path.
TEST(SettingsFileReading, AcceptsMoreThanIsWritten) {
  const struct {
    const char* text;
    LauncherSettings expected;
  } cases[] = {
      {"{}", {}},
      {"  {}\r\n\t ", {}},
      {"{}\n", {}},
      {R"({"downloadSpeedLimitMbps":5})", {std::nullopt, false, 5.0}},
      {R"({"downloadSpeedLimitMbps":-0.5})", {std::nullopt, false, -0.5}},
      {R"({"downloadSpeedLimitMbps":20000})", {std::nullopt, false, 20000.0}},
      {R"({"gameDirectory":"  D:\\WoW  "})", {"  D:\\WoW  ", false, 0.0}},
      {R"({"extra":{"deep":[1,2,{"x":null}]},"clearCacheOnLaunch":true,"GameDirectory":5})", {std::nullopt, true, 0.0}},
      {R"(["/games/wow"])", {"/games/wow", false, 0.0}},
      {R"([null,true,2.5])", {std::nullopt, true, 2.5}},
      {"[]", {}},
      {R"({"gameDirectory":"\u00e9t\u00E9 \ud83d\ude00"})", {"été 😀", false, 0.0}},
  };
  for (const auto& c : cases) {
    const auto read = decode_launcher_settings_file(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    // Comparing the whole record also proves that fields not named in the text stayed at their
    // defaults.
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// The decoded record has no place for an unknown key, so reading and rewriting a file drops
// "theme". The integer 5 likewise returns as 5.0.
TEST(SettingsFileReading, ExtraKeysDisappearAtTheNextWrite) {
  const auto read = decode_launcher_settings_file(R"({"theme":"dark","downloadSpeedLimitMbps":5})");
  ASSERT_TRUE(read);
  EXPECT_EQ(settings_file_text(*read),
            "{\n  \"gameDirectory\": null,\n  \"clearCacheOnLaunch\": false,\n  \"downloadSpeedLimitMbps\": 5.0\n}");
}

// Columns count bytes from 1. For a scalar of the wrong type the column is its last byte: in
// {"gameDirectory":7} the 7 sits at 18. A repeated field is reported at the closing quote of its
// second name, column 47 in the first case. Null is accepted for the directory alone; the boolean
// and the number refuse it. Empty input reports column 0, as nothing was read.
TEST(SettingsFileReading, RefusesWithTheFaultAndItsPosition) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"clearCacheOnLaunch":true,"clearCacheOnLaunch":false})",
       "duplicate field `clearCacheOnLaunch` at line 1 column 47"},
      {R"({"clearCacheOnLaunch":null})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"downloadSpeedLimitMbps":null})", "invalid type: null, expected f64 at line 1 column 30"},
      {R"({"downloadSpeedLimitMbps":"5"})", "invalid type: string \"5\", expected f64 at line 1 column 29"},
      {R"({"gameDirectory":7})", "invalid type: integer `7`, expected a string at line 1 column 18"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"([null,false,0,1])", "trailing characters at line 1 column 15"},
      {"{\n  \"gameDirectory\": null,\n  \"clearCacheOnLaunch\": null\n}",
       "invalid type: null, expected a boolean at line 3 column 28"},
      {"{\n  \"gameDirectory\": null,\n}", "trailing comma at line 3 column 1"},
      {"\"text\"", "invalid type: string \"text\", expected struct LauncherSettings at line 1 column 6"},
      {"null", "invalid type: null, expected struct LauncherSettings at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_launcher_settings_file(c.text)), c.message) << c.text;
}

}  // namespace
}  // namespace velmoran
