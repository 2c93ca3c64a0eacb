/*
 * Checks how launcher settings are read, patched, stored and reset in one JSON file. Reads and
 * saves go through the same validation, so an invalid file blocks them until a reset replaces it
 * with the defaults. A reset of an invalid file and a patch that touches the game folder run as
 * registered operations and are refused while another one runs; other saves and direct storing of
 * the folder are not. The tests tell the two apart by watching the counter for back-end operation
 * ids, and compare the file's text to show what was or was not written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::read_text;
using testing::write_text;

// The exact text counts, including the key order, the two-space indent, the "0.0" form and the
// absence of a final line break.
constexpr std::string_view kDefaultFile =
    "{\n  \"gameDirectory\": null,\n  \"clearCacheOnLaunch\": false,\n  \"downloadSpeedLimitMbps\": 0.0\n}";
constexpr std::string_view kUnavailable = "Launcher settings are unavailable. Restart the launcher and try again.";

// A nullopt folder is still a change: it clears the stored folder and runs as an operation, unlike
// a patch whose field was never assigned.
LauncherSettingsPatch patch_game_directory(std::optional<std::string> folder) {
  LauncherSettingsPatch patch;
  patch.game_directory = std::move(folder);
  return patch;
}

LauncherSettingsPatch patch_speed(double limit) {
  LauncherSettingsPatch patch;
  patch.download_speed_limit_mbps = limit;
  return patch;
}

class LauncherSettingsTest : public testing::ScratchTest {
 protected:
  fs::path data_dir() const { return scratch / "data"; }
  fs::path file() const { return data_dir() / "launcher-settings.json"; }
  // Writes the text directly, past the settings code, so that tests can place content that a save
  // would refuse to produce.
  void write_file(std::string_view text) { write_text(file(), text); }
  // The number the next back-end operation id would carry: tells whether an operation ran.
  std::uint64_t next_id() { return (*app)->next_backend_id; }

  std::unique_ptr<testing::TestApp> app = testing::make_test_app(data_dir());
};

// A missing file is a normal state, not an error. Recovering then has nothing to repair, so it
// neither creates a file nor uses up an operation id.
TEST_F(LauncherSettingsTest, WithoutAFileEveryReadGivesTheDefaultsAndWritesNothing) {
  auto loaded = load_launcher_settings(**app);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, LauncherSettings{});
  auto recovered = recover_launcher_settings(**app);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(*recovered, LauncherSettings{});
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(next_id(), 1u);
}

TEST_F(LauncherSettingsTest, AnEmptyPatchWritesTheNinetyOneByteDefaultFileWithoutAnOperation) {
  auto saved = save_launcher_settings(**app, LauncherSettingsPatch{});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(file()), kDefaultFile);
  // The lines, with their breaks, take 2 + 25 + 31 + 32 bytes and the closing brace 1, which makes
  // 91.
  EXPECT_EQ(fs::file_size(file()), 91u);
  EXPECT_EQ(next_id(), 1u);
  EXPECT_EQ(folder_names(data_dir()), std::vector<std::string>{"launcher-settings.json"});
}

TEST_F(LauncherSettingsTest, GameDirectoryPatchesAreNormalisedAndRunAsChangeGameFolder) {
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::string> stored;
    std::string_view file_value;
  };
  // Trimming works on Unicode white space, so an ideographic space with a no-break space counts as
  // blank and becomes null. Inner spaces stay, and each backslash is doubled in the JSON text.
  const std::vector<Case> cases = {
      {"  C:\\Games\\Velmoran \t", "C:\\Games\\Velmoran", "\"C:\\\\Games\\\\Velmoran\""},
      {"/games/with inner space", "/games/with inner space", "\"/games/with inner space\""},
      {"   ", std::nullopt, "null"},
      {"\u3000\u00a0", std::nullopt, "null"},
      {std::nullopt, std::nullopt, "null"},
  };
  std::uint64_t expected_next = 1;
  for (const auto& c : cases) {
    auto saved = save_launcher_settings(**app, patch_game_directory(c.sent));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->game_directory, c.stored);
    // The counter starts at 1 and is raised before the comparison, so 2 is expected after the
    // first save and 6 after the fifth, including the saves that store null.
    EXPECT_EQ(next_id(), ++expected_next) << "each game-folder patch runs as one operation";
    EXPECT_NE(read_text(file()).find("\"gameDirectory\": " + std::string(c.file_value) + ","), std::string::npos)
        << read_text(file());
    // The operation ended with the command.
    EXPECT_EQ(current_operation_id(**app), std::nullopt);
  }
}

TEST_F(LauncherSettingsTest, SpeedLimitRangeIsCheckedAndWrittenInNumberForm) {
  struct Accepted {
    double limit;
    std::string_view written;
  };
  // Both ends of the range are allowed. Whole numbers keep a ".0" so that they read as floating
  // point, and very small ones use an exponent.
  for (const auto& c : std::vector<Accepted>{{0, "0.0"}, {10000, "10000.0"}, {5, "5.0"}, {12.5, "12.5"}, {1e-6, "1e-6"}}) {
    auto saved = save_launcher_settings(**app, patch_speed(c.limit));
    ASSERT_TRUE(saved) << saved.error();
    // The line break and brace after the number pin it down completely; without them "5.0" would
    // also match a longer number such as "5.05".
    EXPECT_NE(read_text(file()).find("\"downloadSpeedLimitMbps\": " + std::string(c.written) + "\n}"),
              std::string::npos)
        << read_text(file());
  }
  ASSERT_TRUE(save_launcher_settings(**app, patch_speed(3)));
  const std::string before = read_text(file());
  // NaN compares false with everything, so a check for "below 0 or above 10000" alone would let it
  // through; it has to be refused like the others.
  for (double refused : {10000.5, -1.0, -0.5, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    auto saved = save_launcher_settings(**app, patch_speed(refused));
    ASSERT_FALSE(saved) << refused;
    EXPECT_EQ(saved.error().message, "Enter a download speed limit between 0 and 10000 MB/s.");
    EXPECT_EQ(read_text(file()), before);
  }
}

// One operation may run at a time. A game-folder patch needs to be that operation, so it is
// refused before anything is written, while a speed patch needs none and leaves the running one in
// place.
TEST_F(LauncherSettingsTest, WhileAnotherOperationRunsOnlyGameFolderChangesAreRefused) {
  auto running = begin_operation(**app, "File download", std::string("page-id"));
  ASSERT_TRUE(running);
  auto refused = save_launcher_settings(**app, patch_game_directory("/games/a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "File download is still in progress. Wait for it to finish or stop it first.");
  EXPECT_FALSE(fs::exists(file()));
  auto saved = save_launcher_settings(**app, patch_speed(20));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->download_speed_limit_mbps, 20.0);
  EXPECT_EQ(current_operation_id(**app), "page-id");
}

TEST_F(LauncherSettingsTest, InvalidFilesFailReadsAndSavesAndAreResetByRecover) {
  const std::string invalid_lead = "Launcher settings at " + file().string() + " are invalid: ";
  const std::string invalid_tail = ". Reset launcher settings to configure the launcher again.";
  const std::string speed_message =
      "The saved download speed limit is invalid. Reset launcher settings to configure the launcher again.";
  struct Case {
    std::string text;
    std::string expected_error;  // exact, or the invalid message's frame when empty
  };
  // The first four break the reader's rules: a repeated key, null for a boolean, a byte order
  // mark, and text after the object. The last two are well-formed JSON with a speed outside 0 to
  // 10000, which gets its own message.
  const std::vector<Case> cases = {
      {R"({"gameDirectory": null, "gameDirectory": null})", ""},
      {R"({"clearCacheOnLaunch": null})", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{} x", ""},
      {R"({"downloadSpeedLimitMbps": 20000})", speed_message},
      {R"({"downloadSpeedLimitMbps": -1})", speed_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(c.text);
    // Taken before the three failing calls, so the later comparison with one more also shows that
    // none of them used up an id.
    const std::uint64_t before_id = next_id();
    // The list is built in full before the loop body runs, so all three calls have been made when
    // the file is first compared. A save must fail here too: merging a patch into defaults would
    // silently discard what the user had stored.
    for (auto result : {load_launcher_settings(**app), save_launcher_settings(**app, patch_speed(1)),
                        store_game_directory(**app, "/games/b")}) {
      ASSERT_FALSE(result);
      if (c.expected_error.empty()) {
        EXPECT_TRUE(result.error().message.starts_with(invalid_lead)) << result.error().message;
        EXPECT_TRUE(result.error().message.ends_with(invalid_tail)) << result.error().message;
      } else {
        EXPECT_EQ(result.error().message, c.expected_error);
      }
      EXPECT_EQ(read_text(file()), c.text);
    }
    auto recovered = recover_launcher_settings(**app);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(*recovered, LauncherSettings{});
    EXPECT_EQ(read_text(file()), kDefaultFile);
    EXPECT_EQ(next_id(), before_id + 1) << "the reset runs as an operation";
    EXPECT_EQ(current_operation_id(**app), std::nullopt);
  }
}

TEST_F(LauncherSettingsTest, InvalidMessageCarriesTheReadersPosition) {
  write_file("{\n  \"clearCacheOnLaunch\": null\n}");
  auto loaded = load_launcher_settings(**app);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Launcher settings at " + file().string() +
                                " are invalid: invalid type: null, expected a boolean at line 2 column 28. Reset "
                                "launcher settings to configure the launcher again.");
}

TEST_F(LauncherSettingsTest, RecoverIsRefusedWhileAnotherOperationRuns) {
  // The file has to be invalid, because recovering without a file starts no operation and so would
  // not meet the refusal.
  write_file("not json");
  auto running = begin_operation(**app, "Game launch", std::nullopt);
  ASSERT_TRUE(running);
  auto recovered = recover_launcher_settings(**app);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message, "Game launch is still in progress. Wait for it to finish or stop it first.");
  EXPECT_EQ(read_text(file()), "not json");
}

TEST_F(LauncherSettingsTest, AFileThatCannotBeReadIsReportedWithItsSystemError) {
  // A folder in the file's place exists but cannot be read as a file. That must be reported, not
  // treated like a missing file, which would give the defaults.
  fs::create_directories(file());
  auto loaded = load_launcher_settings(**app);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Could not read launcher settings at " + file().string() +
                                ": " + os_error_text(platform::folder_as_file_error()) +
                                    ". Restore access to the file and try again.");
}

TEST_F(LauncherSettingsTest, ExtraKeysLoadAndDisappearAtTheNextSave) {
  write_file(R"({"gameDirectory": "  /games/c  ", "theme": {"dark": [1, 2]}, "clearCacheOnLaunch": true})");
  auto loaded = load_launcher_settings(**app);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->game_directory, "/games/c");
  EXPECT_TRUE(loaded->clear_cache_on_launch);
  // Reading never rewrites the file.
  EXPECT_NE(read_text(file()).find("theme"), std::string::npos);
  ASSERT_TRUE(save_launcher_settings(**app, LauncherSettingsPatch{}));
  // The trimmed folder and the flag are carried over, and since a save writes just the three known
  // settings, the "theme" object is gone.
  EXPECT_EQ(read_text(file()),
            "{\n  \"gameDirectory\": \"/games/c\",\n  \"clearCacheOnLaunch\": true,\n  \"downloadSpeedLimitMbps\": 0.0\n}");
}

TEST_F(LauncherSettingsTest, ABlankStoredFolderLoadsAsNull) {
  write_file(R"({"gameDirectory": " \t "})");
  auto loaded = load_launcher_settings(**app);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->game_directory, std::nullopt);
}

TEST_F(LauncherSettingsTest, StoreGameDirectoryKeepsTheOtherSettingsAndStartsNoOperation) {
  ASSERT_TRUE(save_launcher_settings(**app, [] {
    LauncherSettingsPatch p;
    p.clear_cache_on_launch = true;
    p.download_speed_limit_mbps = 42.5;
    return p;
  }()));
  auto stored = store_game_directory(**app, " /games/d ");
  ASSERT_TRUE(stored) << stored.error();
  // Only the folder differs from the save before it; the flag and the limit were merged from the
  // file.
  EXPECT_EQ(*stored, (LauncherSettings{"/games/d", true, 42.5}));
  EXPECT_EQ(*load_launcher_settings(**app), *stored);
  // Neither call took an id: the first patch had no game folder, and storing the folder directly
  // does not register an operation.
  EXPECT_EQ(next_id(), 1u);
  auto cleared = store_game_directory(**app, "  ");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->game_directory, std::nullopt);
}

TEST_F(LauncherSettingsTest, APoisonedSettingsLockMakesEveryEntryUnavailable) {
  (*app)->settings_lock.poison();
  // Each entry has to report the poisoned lock before it touches the file. The empty patch would
  // otherwise have written the defaults, which the check after the loop would find.
  for (auto result : {load_launcher_settings(**app), save_launcher_settings(**app, LauncherSettingsPatch{}),
                      recover_launcher_settings(**app), store_game_directory(**app, "/games/e"),
                      read_launcher_settings(**app)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kUnavailable);
  }
  EXPECT_FALSE(fs::exists(file()));
}

// Line separators, vertical tabs and form feeds are trimmed as well, and text with nothing left
// becomes nullopt, so an empty string is never the result in these cases.
TEST(NormalizeGameDirectory, TrimsUnicodeWhiteSpaceAndTurnsBlankIntoNone) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"\u2028 \r\n\v\f", std::nullopt},
      {"\u00a0D:\\WoW\u3000", "D:\\WoW"},
      {"a  b", "a  b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_game_directory(in), out);
}

}  // namespace
}  // namespace velmoran
