/*
 * Checks how a client folder's language is worked out from the locale line in WTF/Config.wtf and
 * from the locale folders below Data. The tests go from the settings reader alone, through
 * detection, which weighs the settings against the folders, to the two folder listings. They build
 * real folders through the shared fixture, so a result depends on what earlier calls left in a
 * folder of the same name.
 */
#include <gtest/gtest.h>

#include "game_folder/client_locale.hpp"
#include "game_folder_test_support.hpp"

namespace velmoran {
namespace {

class ClientLocale : public testing::GameFolderTest {};

TEST_F(ClientLocale, ReadsTheFirstLocaleLine) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  // The first line with SET and locale as separate words decides, even when its value is empty. An
  // empty string therefore means a line without a value, and nullopt means that no such line was
  // found.
  const Case cases[] = {
      {"SET locale \"enUS\"\r\n", "enUS"},
      {"SET realmlist \"logon.example\"\nset LOCALE deDE\n", "deDE"},
      {"SET locale \"\"\n", ""},
      {"SET locale\n", ""},
      {"SET locale \"en US\"\n", "en US"},
      {"SET locale \"\"\nSET locale \"enUS\"\n", ""},
      {"\xEF\xBB\xBFSET locale \"enUS\"\n", std::nullopt},
      {"SETlocale enUS\nSET locales enUS\n", std::nullopt},
      {"  SET\tlocale   \"frFR\"  ", "frFR"},
      {"SET locale \"\xFF\"\n", "\xEF\xBF\xBD"},
      {"SET\xE2\x80\x83locale\xC2\xA0koKR", "koKR"},  // Unicode white space between words
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto folder = client_folder();
    folder.config_wtf(c.text);
    EXPECT_EQ(read_config_wtf_locale(folder.root()), c.value) << c.text;
  }
  // Without a name, client_folder() leads to the same folder again, so this removes the file the
  // last case wrote.
  std::filesystem::remove(client_folder().path("WTF/Config.wtf"));
  EXPECT_EQ(read_config_wtf_locale(client_folder().root()), std::nullopt);

  // The length is given because a plain C string would end at the first zero byte: 15 characters
  // of two bytes make 30.
  const std::string utf16("S\0E\0T\0 \0l\0o\0c\0a\0l\0e\0 \0e\0n\0U\0S\0", 30);
  client_folder().config_wtf("\xFF\xFE" + utf16);
  EXPECT_EQ(read_config_wtf_locale(client_folder().root()), std::nullopt);
}

TEST_F(ClientLocale, DetectionCases) {
  struct Case {
    const char* name;
    void (*build)(testing::ClientFixture&);
    std::optional<std::string> detected;
    std::string preferred;
  };
  using F = testing::ClientFixture;
  // Detection may rest on a bare folder or on the settings alone, while the preference wants a
  // locale archive: with empty deDE and enGB folders, enGB is detected but enUS is preferred.
  const Case cases[] = {
      {"settings name an installed locale",
       [](F& f) { f.locale_archive("enUS").locale_archive("deDE").config_locale("deDE"); }, "deDE", "deDE"},
      {"settings value trimmed and case folded",
       [](F& f) { f.locale_archive("enUS").locale_archive("deDE").config_wtf("SET locale \" DEDE \"\n"); }, "deDE",
       "deDE"},
      {"settings name a locale without folder",
       [](F& f) { f.locale_archive("enUS").locale_archive("deDE").config_locale("frFR"); }, "enUS", "enUS"},
      {"installed locale wins over an earlier empty folder",
       [](F& f) { f.folder("Data/enGB").locale_archive("deDE"); }, "deDE", "deDE"},
      {"first folder in table order", [](F& f) { f.folder("Data/deDE").folder("Data/enGB"); }, "enGB", "enUS"},
      {"5.4.8 data without locale folders trusts the settings", [](F& f) { f.mop_data().config_locale("frFR"); },
       "frFR", "enUS"},
      {"5.4.8 data without any locale evidence", [](F& f) { f.mop_data(); }, std::nullopt, "enUS"},
      {"empty install folder", [](F& f) { f.empty_install(); }, std::nullopt, "enUS"},
      {"settings naming a folder without archive",
       [](F& f) { f.locale_archive("enUS").folder("Data/deDE").config_locale("deDE"); }, "deDE", "enUS"},
      {"first locale line empty", [](F& f) { f.locale_archive("deDE").config_wtf("SET locale \"\"\nSET locale enUS\n"); },
       "deDE", "deDE"},
      {"unknown settings value", [](F& f) { f.locale_archive("esMX").config_locale("xxXX"); }, "esMX", "esMX"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Files build up in a folder, so each case gets a numbered one of its own.
    auto folder = client_folder("case" + std::to_string(index++));
    c.build(folder);
    EXPECT_EQ(detect_client_locale(folder.root()), c.detected) << c.name;
    EXPECT_EQ(preferred_client_locale(folder.root()), c.preferred) << c.name;
  }
}

TEST_F(ClientLocale, InstalledLocalesAndFoldersKeepTableOrder) {
  auto folder = client_folder();
  // zhTW is made first yet listed last. A folder named like the ruRU archive makes ruRU a locale
  // folder, but not an installed locale.
  folder.locale_archive("zhTW").locale_archive("enGB").folder("Data/deDE").folder("Data/ruRU/locale-ruRU.MPQ");
  EXPECT_EQ(installed_locales(folder.path("Data")), (std::vector<std::string>{"enGB", "zhTW"}));
  EXPECT_EQ(locale_folders(folder.root()), (std::vector<std::string>{"enGB", "deDE", "ruRU", "zhTW"}));
}

}  // namespace
}  // namespace velmoran
