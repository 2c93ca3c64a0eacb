/*
 * Pins the path rules through tables of inputs and expected results. Folder keys fold case beyond
 * ASCII and lose trailing slashes, while relative keys lose roots and dot parts and fold ASCII
 * case only. Manifest paths keep their letter case, and are refused rather than repaired when they
 * could leave the game folder or name another file on Windows. The locale check decides from the
 * folder below Data whether a path concerns a locale.
 */
#include <gtest/gtest.h>

#include "game_folder/path_keys.hpp"

namespace velmoran {
namespace {

// These are plain C strings, so an input ends at its first NUL; the manifest test builds its input
// with a NUL separately.
struct TextCase {
  const char* input;
  const char* expected;
};

TEST(FolderKey, WindowsFormsAndUnicodeCase) {
  const TextCase cases[] = {
      {"C:\\Games\\WoW\\", "c:/games/wow"},
      {"c:/games/wow", "c:/games/wow"},
      {"\\\\?\\C:\\GAMES\\WoW", "c:/games/wow"},
      {"\\\\?\\UNC\\Server\\Share\\WoW", "//server/share/wow"},
      {"C:\\", "c:"},
      {"\\\\?\\C:", "c:"},
      {"\\\\?\\C:x", "//?/c:x"},
      {"\\\\server\\share", "//server/share"},
      {"Z:\\WoW", "z:/wow"},
      {"///", ""},
      {"", ""},
      {"/home/Player/Games/WoW/", "/home/player/games/wow"},
      {"C:\\Games\\..\\WoW\\.", "c:/games/../wow/."},
      // full Unicode case: not ASCII only, final sigma, one character into two
      {"D:\\Spiele\\ÄÖÜ", "d:/spiele/äöü"},
      {"C:\\ΣΟΦΟΣ", "c:/σοφος"},
      {"C:\\İ", "c:/i\xCC\x87"},
      // invalid UTF-8 becomes U+FFFD
      {"C:\\Bad\xFF", "c:/bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_folder_key_text(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(normalize_folder_key(std::filesystem::path("/Games/WoW/")), "/games/wow");
}

TEST(RelativePathKey, DropsEverythingButNames) {
  // A leading .. is dropped and not refused, so ..\Data\x.MPQ gives data/x.mpq. A drive path loses
  // only its drive, a UNC path both server and share.
  const TextCase cases[] = {
      {"Data\\enUS\\Locale-enUS.MPQ", "data/enus/locale-enus.mpq"},
      {"Data//./Interface/", "data/interface"},
      {"..\\Data\\x.MPQ", "data/x.mpq"},
      {"C:\\Games\\Wow.exe", "games/wow.exe"},
      {"C:Wow.exe", "wow.exe"},
      {"\\\\server\\share\\Data\\x", "data/x"},
      {"\\\\?\\C:\\Data\\x", "data/x"},
      {"\\\\?\\UNC\\server\\share\\x", "x"},
      {"/Data/ÄX.MPQ", "data/Äx.mpq"},  // ASCII case only
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_path_key_text(c.input), c.expected) << c.input;
  }
}

TEST(ManifestPath, NormalisesSafeRelativePaths) {
  // CONSOLE and COM10 merely begin like the device names CON and COM1, so they pass.
  const TextCase cases[] = {
      {"Data\\enUS\\realmlist.wtf", "Data/enUS/realmlist.wtf"},
      {"./Wow.exe", "Wow.exe"},
      {"Data//x.MPQ", "Data/x.MPQ"},
      {"Data/ENUS/X.MPQ", "Data/ENUS/X.MPQ"},
      {"Data/enUS/", "Data/enUS"},
      {"Interface/AddOns/.hidden", "Interface/AddOns/.hidden"},
      {"Data/CONSOLE.MPQ", "Data/CONSOLE.MPQ"},
      {"Data/COM10.MPQ", "Data/COM10.MPQ"},
      {"Data/a.b.c", "Data/a.b.c"},
  };
  for (const auto& c : cases) {
    auto normal = normalize_manifest_path(c.input);
    ASSERT_TRUE(normal.has_value()) << c.input << ": " << normal.error();
    EXPECT_EQ(*normal, c.expected) << c.input;
  }
}

TEST(ManifestPath, RefusesEscapesAndOtherFiles) {
  // Data/enUS/../x is refused although it would stay inside the folder. Device names count in
  // either letter case, with an extension, and with a space before the dot; the bytes C2 B9 are a
  // superscript one, which makes that name COM1.
  const char* escapes[] = {
      "Data/../x", "Data/enUS/../x", "..", "/Wow.exe", "\\Wow.exe", "/", "C:Wow.exe", "C:\\Wow.exe", "//host/x",
      "\\\\?\\C:\\x", "\\\\.\\pipe\\x",
      // what Windows would read as another file
      "Data/x.MPQ:stream", "Data/x.MPQ::$DATA", "Data/x.MPQ.", "Data/x.MPQ ", "Data./x.MPQ", "Data /x.MPQ",
      "...", "CON", "con.txt", "Data/Nul.MPQ", "Data/aux.tar.gz", "prn", "Data/COM1", "Data/com9.dll", "LPT1.txt",
      "lpt5", "Data/COM\xC2\xB9.MPQ", "Data/NUL .MPQ"};
  for (const char* path : escapes) {
    auto normal = normalize_manifest_path(path);
    ASSERT_FALSE(normal.has_value()) << path << " gave " << *normal;
    EXPECT_EQ(normal.error().message, "Manifest path escapes game directory: " + std::string(path));
  }
  // The length is passed because the literal would otherwise end at the NUL: six bytes for Data/x,
  // one for the NUL and two for /y make 9.
  const std::string with_nul("Data/x\0/y", 9);
  ASSERT_FALSE(normalize_manifest_path(with_nul));
  EXPECT_EQ(normalize_manifest_path(with_nul).error().message, "Manifest path escapes game directory: " + with_nul);
  for (const char* empty : {"", ".", "./", ".//./"}) {
    auto normal = normalize_manifest_path(empty);
    ASSERT_FALSE(normal.has_value()) << empty;
    EXPECT_EQ(normal.error().message, "Manifest path is empty");
  }
}

TEST(AppliesToLocale, LocaleFoldersBelongToTheirLocale) {
  struct Case {
    const char* path;
    const char* locale;
    bool applies;
  };
  // Only a whole folder name directly below Data ties a path to a locale, in either letter case;
  // enUSx and Interface are no locales, so their files apply to every one.
  const Case cases[] = {
      {"data/enUS/locale-enUS.MPQ", "enUS", true},  {"data/enUS/locale-enUS.MPQ", "deDE", false},
      {"Data\\deDE\\x", "deDE", true},             {"Data\\deDE\\x", "enus", false},
      {"DATA/DEDE/x", "dede", true},               {"Data/expansion4.MPQ", "deDE", true},
      {"Data/Interface/x", "enUS", true},          {"Wow.exe", "xxXX", true},
      {"data/enUSx/file", "deDE", true},           {"data/enus", "enUS", true},
      {"data/enus", "deDE", false},                {"", "deDE", true},
      {"data", "deDE", true},                      {"Data/enUS/x", "xxXX", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applies_to_locale(c.path, c.locale), c.applies) << c.path << " " << c.locale;
  }
}

}  // namespace
}  // namespace velmoran
