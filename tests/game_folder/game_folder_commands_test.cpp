/*
 * Checks the commands that work on the configured game folder: reading its status, choosing it,
 * and opening its add-ons folder, along with the JSON form of the add-on catalog. The folder tests
 * build clients on disk, put one into the launcher settings and compare flags and exact messages.
 * The settings file lies in the scratch folder and is shared by all calls of a test, so a command
 * works on the folder stored last. A recording shell stands in for the file manager and can be
 * told to fail.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "game_folder/game_folder_commands.hpp"
#include "game_folder_test_support.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "records/records_json.hpp"
#include "platform/os_error.hpp"
#include "support/links.hpp"
#include "support/system_errors.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using F = testing::ClientFixture;

class GameFolderCommands : public testing::GameFolderTest {
 protected:
  // Stores the folder without the checks of configure_game_directory, so a test can ask about
  // folders that command would refuse, such as a deDE client. The ASSERT ends just this helper;
  // the calling test goes on.
  void configure_directly(const std::string& folder) {
    auto stored = store_game_directory(app(), folder);
    ASSERT_TRUE(stored) << stored.error();
  }
  // Returns the settings file byte for byte, so a comparison notices any rewriting. A file that
  // cannot be opened gives an empty string.
  std::string settings_text() {
    std::ifstream in(scratch() / "data" / "launcher-settings.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Compares the whole JSON text, which fixes the key order and shows that absent values are written
// as null instead of being left out.
TEST_F(GameFolderCommands, StatusWithoutAFolder) {
  auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(to_json(*status),
            "{\"configured\":false,\"exists\":false,\"hasClientStructure\":false,\"hasGameExecutable\":false,"
            "\"gameClientRunning\":false,\"hasMopData\":false,\"executableName\":null,\"requiredExecutableName\":"
            "\"Velmoran.exe\",\"path\":null,\"message\":\"Select your 5.4.8 game directory\"}");
}

TEST_F(GameFolderCommands, StatusMessageTable) {
  // The build functions are lambdas without captures, which is what lets them convert to plain
  // function pointers. The three flags are the expected has_client_structure, has_game_executable
  // and has_mop_data.
  struct Case {
    const char* name;
    void (*build)(F&);
    bool structure;
    bool executable;
    bool mop;
    std::string message;
  };
  const std::string incompatible =
      "Selected folder contains files from an incompatible client. Choose a 5.4.8 build 18414 client or an empty "
      "install directory.";
  // The structure flag is false in exactly the rows whose message is the incompatible one or the
  // enUS one. The data flag needs both marker files: taking away either one turns it false while
  // the structure stays accepted. A bare folder is refused, but what empty_install() builds is
  // accepted. In the last row a folder bears the executable's name, and it does not count as the
  // executable.
  const Case cases[] = {
      {"ready client", [](F& f) { f.client(); }, true, true, true, "5.4.8 client ready \u00B7 Velmoran.exe"},
      {"executable without 5.4.8 data", [](F& f) { f.empty_install().game_executable(); }, true, true, false,
       "Client executable found, but build 18414 data is incomplete."},
      {"5.4.8 data without executable", [](F& f) { f.mop_data().locale_archive("enUS"); }, true, false, true,
       "5.4.8 game directory ready."},
      {"empty install folder", [](F& f) { f.empty_install(); }, true, false, false,
       "Empty install directory ready for the 5.4.8 client."},
      {"no Data folder", [](F&) {}, false, false, false, incompatible},
      {"Data without 5.4.8 data", [](F& f) { f.folder("Data/Cache").game_executable(); }, false, true, false,
       incompatible},
      {"deDE client", [](F& f) { f.client("deDE"); }, false, true, true,
       "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
      {"5.4.8 data without a locale", [](F& f) { f.mop_data(); }, false, false, true,
       "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
      // A client that lost one marker file is still this client, to be repaired; without both, or
      // in the newer format, it is not.
      {"client without expansion4.MPQ", [](F& f) { f.client(); fs::remove(f.path("Data/expansion4.MPQ")); }, true,
       true, false, "Client executable found, but build 18414 data is incomplete."},
      {"client without its 18273 patch", [](F& f) { f.client(); fs::remove(f.path("Data/wow-update-base-18273.MPQ")); },
       true, true, false, "Client executable found, but build 18414 data is incomplete."},
      {"client without expansion4.MPQ and executable",
       [](F& f) { f.mop_data().locale_archive("enUS").config_locale("enUS"); fs::remove(f.path("Data/expansion4.MPQ")); },
       true, false, false,
       "Build 18414 data is incomplete and Velmoran.exe is missing; run Full Repair and Quick Repair in Settings."},
      {"deDE client without expansion4.MPQ", [](F& f) { f.client("deDE"); fs::remove(f.path("Data/expansion4.MPQ")); },
       false, true, false, "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
      {"client without either marker",
       [](F& f) {
         // The added expansion3.MPQ shows that another archive does not stand in for the markers:
         // with both of them gone the folder is incompatible, although the executable and the
         // locale are there.
         f.client().file("Data/expansion3.MPQ");
         fs::remove(f.path("Data/expansion4.MPQ"));
         fs::remove(f.path("Data/wow-update-base-18273.MPQ"));
       },
       false, true, false, incompatible},
      {"newer format with one marker",
       [](F& f) { f.file("Data/expansion4.MPQ").file(".build.info").folder("Data/data").game_executable(); }, false,
       true, false, incompatible},
      {"executable replaced by a folder",
       [](F& f) { f.mop_data().locale_archive("enUS").config_locale("enUS").folder("Velmoran.exe"); }, true, false,
       true, "5.4.8 game directory ready."},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A folder for each row keeps files of one client from changing the verdict on the next.
    auto folder = client_folder("case" + std::to_string(index++));
    c.build(folder);
    configure_directly(folder.root().string());
    auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
    ASSERT_TRUE(status) << status.error();
    // Every row names a folder that exists, so these two flags hold even where the client is
    // refused.
    EXPECT_TRUE(status->configured && status->exists) << c.name;
    EXPECT_EQ(status->has_client_structure, c.structure) << c.name;
    EXPECT_EQ(status->has_game_executable, c.executable) << c.name;
    EXPECT_EQ(status->has_mop_data, c.mop) << c.name;
    EXPECT_FALSE(status->game_client_running) << c.name;
    // The name found is set only when the executable is there, while the required name is reported
    // in every row.
    EXPECT_EQ(status->executable_name, c.executable ? std::optional<std::string>("Velmoran.exe") : std::nullopt);
    EXPECT_EQ(status->required_executable_name, "Velmoran.exe");
    EXPECT_EQ(status->path, folder.root().string());
    EXPECT_EQ(status->message, c.message) << c.name;
  }
}

// A running Wow.exe from the same folder does not count as the game; a running Velmoran.exe does.
// The first program is confined to the inner block, apart from the second.
TEST_F(GameFolderCommands, StatusAsksOnlyForTheGameExecutable) {
  auto folder = client_folder();
  folder.client();
  configure_directly(folder.root().string());
  {
    testing::SleepingProgram wow(folder.path("Wow.exe"));
    EXPECT_FALSE(get_game_directory_status(app(), testing::no_sizes_on_record())->game_client_running);
  }
  testing::SleepingProgram game(folder.path("Velmoran.exe"));
  EXPECT_TRUE(get_game_directory_status(app(), testing::no_sizes_on_record())->game_client_running);
}

// The setting outlives the folder: configured stays true and the path is still reported, so the
// message can speak of a selected folder, while every flag about its content is false.
TEST_F(GameFolderCommands, StatusOfAFolderThatIsGone) {
  auto folder = client_folder();
  folder.client();
  configure_directly(folder.root().string());
  fs::remove_all(folder.root());
  auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->configured);
  EXPECT_FALSE(status->exists || status->has_client_structure || status->has_game_executable || status->has_mop_data);
  EXPECT_EQ(status->path, folder.root().string());
  EXPECT_EQ(status->message, "Selected game directory no longer exists.");
}

// Settings that cannot be parsed give an error, not the status of a launcher without a folder.
// Just the start of the message is compared, because what follows depends on the path and the
// parser.
TEST_F(GameFolderCommands, StatusPassesOnASettingsFailure) {
  fs::create_directories(scratch() / "data");
  std::ofstream(scratch() / "data" / "launcher-settings.json") << "{not json";
  auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("Launcher settings at ")) << status.error().message;
}

// A valid folder is stored first, so that a refusal which cleared or replaced the setting would
// show. At the end the settings file must be the same byte for byte, and no operation may still be
// registered.
TEST_F(GameFolderCommands, ConfigureRefusalsLeaveTheSettingsAlone) {
  auto ready = client_folder("ready");
  ready.client();
  configure_directly(ready.root().string());
  const std::string before = settings_text();
  struct Case {
    const char* name;
    void (*build)(F&);
    std::string message;
  };
  // Choosing a folder is stricter than reading its status: the empty install folder, accepted
  // there, is refused here. A Data/enUS folder without its archive counts as no language folder at
  // all. In the last row the enUS archive is present, but the locale named in the game's settings
  // decides.
  const Case cases[] = {
      {"empty install folder", [](F& f) { f.empty_install(); },
       "This is not a World of Warcraft 5.4.8 build 18414 folder. The required Data files were not found."},
      {"no locale archive", [](F& f) { f.mop_data().folder("Data/enUS").game_executable(); },
       "This is not a complete World of Warcraft 5.4.8 folder. A language folder is missing from Data."},
      {"deDE client", [](F& f) { f.client("deDE"); },
       "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
      {"settings name another locale", [](F& f) { f.client().locale_archive("deDE").config_locale("deDE"); },
       "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto folder = client_folder("case" + std::to_string(index++));
    c.build(folder);
    auto configured = configure_game_directory(app(), folder.root().string());
    ASSERT_FALSE(configured) << c.name;
    EXPECT_EQ(configured.error().message, c.message) << c.name;
  }
  // Blank input is reduced to nothing and gets a message of its own, apart from that for a folder
  // that does not exist.
  EXPECT_EQ(configure_game_directory(app(), " \t ").error().message, "Choose your World of Warcraft game folder.");
  EXPECT_EQ(configure_game_directory(app(), (scratch() / "nowhere").string()).error().message,
            "That folder does not exist. Choose your World of Warcraft game folder.");
  // An existing path that is a file is answered like a missing folder.
  EXPECT_EQ(configure_game_directory(app(), ready.path("Velmoran.exe").string()).error().message,
            "That folder does not exist. Choose your World of Warcraft game folder.");
  EXPECT_EQ(settings_text(), before);
  EXPECT_FALSE(current_operation_id(app()));
}

TEST_F(GameFolderCommands, ConfigureStoresTheCanonicalFolder) {
  auto folder = client_folder();
  folder.client();
  const fs::path linked = scratch() / "linked";
  VELMORAN_FOLDER_LINK_OR_SKIP(folder.root(), linked);
  // The input carries spaces, a trailing slash, a line break and a link, all of which must be gone
  // from the stored path.
  auto configured = configure_game_directory(app(), "  " + linked.string() + "/ \n");
  ASSERT_TRUE(configured) << configured.error();
  // The expected path is made canonical too, because the scratch folder may itself lie below a
  // link.
  EXPECT_EQ(configured->game_directory, fs::canonical(folder.root()).string());
  auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
  EXPECT_EQ(status->path, fs::canonical(folder.root()).string());
  EXPECT_EQ(status->message, "5.4.8 client ready \u00B7 Velmoran.exe");
  EXPECT_FALSE(current_operation_id(app()));
}

// The folder is a complete client, so the refusal can come only from the running operation, whose
// name opens the message. Holding the result in other keeps that operation registered during the
// call, and nothing may reach the settings.
TEST_F(GameFolderCommands, ConfigureIsRefusedWhileAnotherOperationRuns) {
  auto folder = client_folder();
  folder.client();
  auto other = begin_operation(app(), "File download", std::nullopt);
  ASSERT_TRUE(other);
  auto configured = configure_game_directory(app(), folder.root().string());
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message, "File download is still in progress. Wait for it to finish or stop it first.");
  EXPECT_EQ(read_launcher_settings(app())->game_directory, std::nullopt);
}

TEST_F(GameFolderCommands, OpenAddonsFolderCreatesAndOpensIt) {
  auto folder = client_folder();
  folder.client();
  configure_directly(folder.root().string());
  // The first call has to create Interface/AddOns, and the second finds it there. Both succeed and
  // hand the shell the same path, hence two equal entries below.
  ASSERT_TRUE(open_addons_folder(app(), testing::no_sizes_on_record()));
  EXPECT_TRUE(fs::is_directory(folder.path("Interface/AddOns")));
  ASSERT_TRUE(open_addons_folder(app(), testing::no_sizes_on_record()));
  EXPECT_EQ(shell_.opened(), (std::vector<std::string>(2, folder.path("Interface/AddOns").string())));

  // When the shell fails, its own text is appended to the command's message.
  shell_.fail_with("no file manager");
  EXPECT_EQ(open_addons_folder(app(), testing::no_sizes_on_record()).error().message, "Failed to open AddOns folder: no file manager");
}

// An Interface folder under another letter case is the game's own: AddOns goes inside it, never
// into a second Interface beside it.
TEST_F(GameFolderCommands, OpenAddonsFolderUsesTheInterfaceFolderUnderAnyLetterCase) {
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  auto folder = client_folder();
  folder.client();
  // Here both levels exist in small letters, so the existing folder is opened as it is spelled and
  // nothing is created.
  fs::create_directories(folder.path("interface/addons"));
  fs::create_directories(folder.path("interface/Other"));
  configure_directly(folder.root().string());
  ASSERT_TRUE(open_addons_folder(app(), testing::no_sizes_on_record()));
  EXPECT_EQ(shell_.opened(), std::vector<std::string>{folder.path("interface/addons").string()});
  EXPECT_FALSE(fs::exists(folder.path("Interface")));
  // With addons gone, just the missing level is created, in the usual spelling, inside the
  // interface folder that was found.
  fs::remove(folder.path("interface/addons"));
  ASSERT_TRUE(open_addons_folder(app(), testing::no_sizes_on_record()));
  EXPECT_TRUE(fs::is_directory(folder.path("interface/AddOns")));
  EXPECT_FALSE(fs::exists(folder.path("Interface")));
}

// Goes through the refusals in turn, storing another folder before each one after the first. The
// last line covers them all: the shell was not asked to open anything.
TEST_F(GameFolderCommands, OpenAddonsFolderRefusals) {
  EXPECT_EQ(open_addons_folder(app(), testing::no_sizes_on_record()).error().message, "Game directory is not configured");

  auto deDE = client_folder("deDE");
  deDE.client("deDE");
  configure_directly(deDE.root().string());
  EXPECT_EQ(open_addons_folder(app(), testing::no_sizes_on_record()).error().message,
            "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client.");
  // The locale is judged before anything is created, so a refused client gains no Interface
  // folder.
  EXPECT_FALSE(fs::exists(deDE.path("Interface")));

  auto blocked = client_folder("blocked");
  // A file occupies the name AddOns, so the folder cannot be created. The system's part of the
  // message differs between platforms and is therefore taken from os_error_text.
  blocked.client().file("Interface/AddOns");
  configure_directly(blocked.root().string());
  EXPECT_EQ(open_addons_folder(app(), testing::no_sizes_on_record()).error().message,
            "Failed to create AddOns folder: " + os_error_text(testing::kFileAtAFolderName));

  // A linked Interface folder would put the add-ons folder somewhere else.
  auto linked = client_folder("linked");
  auto elsewhere = client_folder("elsewhere");
  linked.client();
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), linked.path("Interface"));
  configure_directly(linked.root().string());
  EXPECT_EQ(open_addons_folder(app(), testing::no_sizes_on_record()).error().message,
            "Failed to create AddOns folder: This destination contains a linked or redirected path: " +
                linked.path("Interface").string() + ". Choose a folder without directory links.");
  // The target of the link must stay empty: the link is refused before a folder could be created
  // through it.
  EXPECT_FALSE(fs::exists(elsewhere.path("AddOns")));
  EXPECT_TRUE(shell_.opened().empty());
}

// The second call must give the same text as the first, so reading the catalog leaves nothing
// behind that changes the next answer.
TEST(AddonCatalog, FixedPlaceholder) {
  const std::string expected =
      "{\"schemaVersion\":1,\"status\":\"underDevelopment\",\"message\":\"Under development\",\"client\":{\"version\":"
      "\"5.4.8\",\"build\":18414},\"addons\":[]}";
  EXPECT_EQ(to_json(get_addon_catalog()), expected);
  EXPECT_EQ(to_json(get_addon_catalog()), expected);
}

// The placeholder has an empty add-on list and so cannot show how an entry is written. One made-up
// add-on with a release, an artifact and two folder names fixes the key order at every level.
TEST(AddonCatalog, FullFormatKeyOrder) {
  // Starting from the placeholder keeps the top-level fields the same, so only the list differs
  // from the fixed text above.
  AddonCatalog catalog = get_addon_catalog();
  catalog.addons.push_back(AddonEntry{"id", "Name", "Text", "Someone",
                                      {AddonRelease{"1.0", AddonClient{"5.4.8", 18414},
                                                    AddonArtifact{"https://example.test/a.zip", "ab", 12},
                                                    {"AddonOne", "AddonTwo"}}}});
  EXPECT_EQ(to_json(catalog),
            "{\"schemaVersion\":1,\"status\":\"underDevelopment\",\"message\":\"Under development\",\"client\":{"
            "\"version\":\"5.4.8\",\"build\":18414},\"addons\":[{\"id\":\"id\",\"name\":\"Name\",\"description\":"
            "\"Text\",\"author\":\"Someone\",\"releases\":[{\"version\":\"1.0\",\"client\":{\"version\":\"5.4.8\","
            "\"build\":18414},\"artifact\":{\"downloadUrl\":\"https://example.test/a.zip\",\"sha256\":\"ab\","
            "\"size\":12},\"folderNames\":[\"AddonOne\",\"AddonTwo\"]}]}]}");
}

}  // namespace
}  // namespace velmoran
