// The client-folder checks under other letter case: the game's system finds Data, the locale
// folders, the 5.4.8 data, WTF/Config.wtf and the executable under any ASCII case, so the checks
// do too, and two spellings of one folder side by side are told, not passed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/launcher_settings.hpp"
#include "game_folder/client_locale.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/game_folder_commands.hpp"
#include "game_folder_test_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using F = testing::ClientFixture;

class ClientFolderSpelling : public testing::GameFolderTest {
 protected:
  void SetUp() override {
    if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  }
};

std::string split_of(const std::string& one, const std::string& other) {
  return "The game folder holds both " + one + " and " + other +
         ", which the game takes for one folder; move the files of one into the other and remove the empty one.";
}

constexpr std::string_view kReady = "5.4.8 client ready \u00B7 Velmoran.exe";
constexpr std::string_view kEnusOnly = "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client.";
constexpr std::string_view kInvalid = "Selected folder is not a valid game directory";

TEST_F(ClientFolderSpelling, VerdictsOfEachLayout) {
  struct Case {
    const char* name;
    void (*build)(F&);
    bool structure;
    bool mop;
    std::optional<std::string> locale;
    std::vector<std::string> installed;
    // The status message; the guard of the repair, the update download and the launch refuses
    // with `refusal` (none: it passes).
    std::string status;
    std::optional<std::string> refusal;
  };
  const std::vector<std::string> enus{"enUS"};
  const Case cases[] = {
      {"exact case", [](F& f) { f.client(); }, true, true, "enUS", enus, std::string(kReady), std::nullopt},
      {"DATA", [](F& f) {
         f.file("DATA/expansion4.MPQ").file("DATA/wow-update-base-18273.MPQ").file("DATA/enUS/locale-enUS.MPQ");
         f.config_locale("enUS").game_executable();
       }, true, true, "enUS", enus, std::string(kReady), std::nullopt},
      {"Data/ENUS", [](F& f) { f.mop_data().file("Data/ENUS/locale-enUS.MPQ").config_locale("enUS").game_executable(); },
       true, true, "enUS", enus, std::string(kReady), std::nullopt},
      {"every name in lower case", [](F& f) {
         f.file("data/expansion4.mpq").file("data/wow-update-base-18273.mpq").file("data/enus/locale-enus.mpq");
         f.file("wtf/config.wtf", "SET locale \"enUS\"\n").file("velmoran.exe");
       }, true, true, "enUS", enus, std::string(kReady), std::nullopt},
      // The settings file under another spelling is still read: it names deDE, whose folder is there.
      {"deDE named by wtf/CONFIG.WTF", [](F& f) {
         f.mop_data().locale_archive("enUS").file("Data/DEDE/locale-deDE.MPQ").game_executable();
         f.file("wtf/CONFIG.WTF", "SET locale \"deDE\"\n");
       }, true, true, "deDE", {"enUS", "deDE"}, std::string(kEnusOnly), std::string(kEnusOnly)},
      {"empty DATA", [](F& f) { f.folder("DATA"); }, true, false, std::nullopt, {},
       "Empty install directory ready for the 5.4.8 client.", std::nullopt},
      {"split Data/enUS and Data/ENUS", [](F& f) { f.client().file("Data/ENUS/speech-enUS.MPQ"); }, true, true, "enUS",
       enus, split_of("Data/enUS", "Data/ENUS"), split_of("Data/enUS", "Data/ENUS")},
      {"split Data and data", [](F& f) { f.client().file("data/patch-1.MPQ"); }, true, true, "enUS", enus,
       split_of("Data", "data"), split_of("Data", "data")},
      {"split empty Data and data", [](F& f) { f.folder("Data").folder("data"); }, true, false, std::nullopt, {},
       split_of("Data", "data"), split_of("Data", "data")},
      // Without 5.4.8 data a split Data holding files is no client structure at all.
      {"split Data and DATA without 5.4.8 data", [](F& f) { f.folder("Data").file("DATA/x.MPQ"); }, false, false,
       std::nullopt, {},
       "Selected folder contains files from an incompatible client. Choose a 5.4.8 build 18414 client or an empty "
       "install directory.",
       std::string(kInvalid)},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto folder = client_folder("case" + std::to_string(index++));
    c.build(folder);
    const fs::path& root = folder.root();
    EXPECT_EQ(has_client_structure(client_data(root, testing::no_sizes_on_record())), c.structure) << c.name;
    EXPECT_EQ(has_mop_data(root), c.mop) << c.name;
    EXPECT_EQ(detect_client_locale(root), c.locale) << c.name;
    EXPECT_EQ(installed_locales(root / "Data"), c.installed) << c.name;

    ASSERT_TRUE(store_game_directory(app(), root.string())) << c.name;
    auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->message, c.status) << c.name;
    EXPECT_EQ(status->has_client_structure, c.status == kReady || c.status.starts_with("Empty install")) << c.name;

    auto guarded = require_enus_game_directory(app(), testing::no_sizes_on_record());
    EXPECT_EQ(guarded ? std::nullopt : std::optional(guarded.error().message), c.refusal) << c.name;

    // The setup inspection finds the client under the same spellings, and refuses a split one
    // with the same sentence: the game would see the files of only one of its folders.
    auto inspection = inspect_client_folder(root, {}, /*new_client_folder=*/false, nullptr);
    if (c.refusal && c.refusal->starts_with("The game folder holds both")) {
      EXPECT_EQ(inspection ? std::nullopt : std::optional(inspection.error().message), c.refusal) << c.name;
    } else if (!c.refusal && c.mop) {
      ASSERT_TRUE(inspection) << c.name << ": " << inspection.error().message;
      EXPECT_EQ(inspection->locale, "enUS") << c.name;
      EXPECT_EQ(inspection->installed_locales, enus) << c.name;
    }
  }
}

TEST_F(ClientFolderSpelling, LocaleFoldersAndKnownFilesUnderAnySpelling) {
  auto folder = client_folder();
  folder.mop_data().folder("Data/ENUS").folder("Data/dede");
  EXPECT_EQ(locale_folders(folder.root()), (std::vector<std::string>{"enUS", "deDE"}));
  const auto known = known_client_files(folder.root());
  EXPECT_TRUE(known.contains("data/enus/locale-enus.mpq"));
  EXPECT_TRUE(known.contains("data/dede/speech-dede.mpq"));
  EXPECT_FALSE(known.contains("data/frfr/locale-frfr.mpq"));
  // Letters outside ASCII are never folded: "ＤATA" is no Data folder.
  auto wide = client_folder("wide");
  wide.file("\xEF\xBC\xA4" "ATA/expansion4.MPQ").file("\xEF\xBC\xA4" "ATA/wow-update-base-18273.MPQ");
  EXPECT_FALSE(has_mop_data(wide.root()));
  EXPECT_FALSE(has_client_structure(client_data(wide.root(), testing::no_sizes_on_record())));
}

TEST_F(ClientFolderSpelling, PathsTakeTheFoldersThatLieThere) {
  auto folder = client_folder();
  folder.mop_data().locale_archive("enUS").folder("interface").file("VELMORAN.EXE");
  folder.file("wtf/config.wtf", "SET locale \"enUS\"\n");
  EXPECT_EQ(game_executable_path(folder.root()), folder.path("VELMORAN.EXE"));
  // The file under the spelling that lies there, else the folders that lie there and the rest as given.
  EXPECT_EQ(client_path(folder.root(), "WTF/Config.wtf"), folder.path("wtf/config.wtf"));
  EXPECT_EQ(client_path(folder.root(), "Interface/AddOns"), folder.path("interface/AddOns"));
  EXPECT_EQ(client_path(folder.root(), "Cache/WDB"), folder.path("Cache/WDB"));

  ASSERT_TRUE(store_game_directory(app(), folder.root().string()));
  auto status = get_game_directory_status(app(), testing::no_sizes_on_record());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_game_executable);
  EXPECT_EQ(status->message, kReady);
  EXPECT_TRUE(resolve_game_executable(app(), testing::no_sizes_on_record()));

  // The add-ons folder is made inside the interface folder that is there, not beside it.
  ASSERT_TRUE(open_addons_folder(app(), testing::no_sizes_on_record()));
  EXPECT_EQ(testing::folder_names(folder.root()),
            (std::vector<std::string>{"Data", "VELMORAN.EXE", "interface", "wtf"}));
  EXPECT_TRUE(fs::is_directory(folder.path("interface/AddOns")));
}

}  // namespace
}  // namespace velmoran
