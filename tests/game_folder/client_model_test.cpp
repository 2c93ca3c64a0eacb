/*
 * Pins down which files count as stock client files, how far their sizes may stray from the hosted
 * ones, and what kind of client a folder holds. The first tests work on path strings and numbers
 * alone; the later ones build folders on disk and classify them by two marker archives, expansion4
 * and the 18273 base update. Where both markers are lost, the classification turns to a source of
 * hosted sizes, which the tests replace with one that supplies a fixed list, knows nothing, or
 * fails when asked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/ascii_case.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder_test_support.hpp"
#include "platform/processes.hpp"
#include "support/links.hpp"

namespace velmoran {
namespace {

using testing::GameFolderTest;
using Kind = StockFileKind::Kind;

struct StockCase {
  const char* path;
  // Empty when the path is no stock file at all, which is also the answer for a stock name in the
  // wrong folder.
  std::optional<StockFileKind> kind;
};

TEST(ClassifyStockFile, FollowsTheStockTables) {
  const StockFileKind shared{Kind::Shared, {}};
  const StockFileKind enus{Kind::Locale, "enUS"};
  // Either separator and any letter case are accepted, and spaces around a folder name are
  // dropped, yet the locale comes back in its table spelling: ENUS gives enUS. The path must
  // otherwise have the exact shape, so a leading or doubled separator or an extra folder makes it
  // unknown. A locale archive must also name the same locale as its folder.
  const StockCase cases[] = {
      {"Wow.exe", shared},
      {"WOW-64.EXE", shared},
      {"Blizzard Updater.exe", shared},
      {"Data\\expansion4.MPQ", shared},
      {"data/WOW-UPDATE-BASE-16016.mpq", shared},
      {"Data\\enUS\\Locale-enus.mpq", enus},
      {"data/ENUS/wow-update-enUS-18273.MPQ", enus},
      {"data/ enUS /speech-enUS.MPQ", enus},
      {"Data/deDE/expansion4-speech-deDE.MPQ", StockFileKind{Kind::Locale, "deDE"}},
      {"Data/enTW/wow-update-enTW-16016.MPQ", StockFileKind{Kind::Locale, "enTW"}},
      {"Data/enUS/locale-deDE.MPQ", std::nullopt},  // another locale's archive in the enUS folder
      {"Data/enUS/realmlist.wtf", std::nullopt},
      {"Data/wow-update-enUS-18273.MPQ", std::nullopt},
      {"Data/wow-update-base-18274.MPQ", std::nullopt},
      {"Data//expansion4.MPQ", std::nullopt},
      {"/Wow.exe", std::nullopt},
      {"Data/enUS/x/locale-enUS.MPQ", std::nullopt},
      {"Velmoran.exe", std::nullopt},
      {"Launcher.exe", std::nullopt},
      {"Data/enUS/expansion5-speech-enUS.MPQ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_stock_file(c.path), c.kind) << c.path;
  }
}

TEST(ClassifyStockFile, UpdatePatchNamesFollowTheBuildTable) {
  const auto names = update_patch_names("base");
  // The names run from the lowest build to the highest, so with 18 of them index 16 is the one
  // just before 18273. A build added to the table moves these positions.
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names.front(), "wow-update-base-16016.MPQ");
  EXPECT_EQ(names.back(), "wow-update-base-18273.MPQ");
  EXPECT_EQ(update_patch_names("enUS")[16], "wow-update-enUS-17898.MPQ");
}

TEST(ClassifyStockFile, OnlyEnusLocaleFilesAreRepairable) {
  // A shared file is repairable whatever the client's locale. A locale file needs both its own
  // folder and the client's locale to be enUS, the latter in any letter case.
  EXPECT_TRUE(is_repairable_stock_file("Wow.exe", "deDE"));
  EXPECT_TRUE(is_repairable_stock_file("Data/enUS/locale-enUS.MPQ", "ENUS"));
  EXPECT_FALSE(is_repairable_stock_file("Data/deDE/locale-deDE.MPQ", "deDE"));
  EXPECT_FALSE(is_repairable_stock_file("Data/enUS/locale-enUS.MPQ", "deDE"));
  EXPECT_FALSE(is_repairable_stock_file("Data/Patch-Custom.MPQ", "enUS"));
}

struct ToleranceCase {
  const char* path;
  // False stands for a path where no regular file lies; the actual size then has no say.
  bool regular;
  std::uint64_t actual;
  std::uint64_t expected;
  bool exceeds;
};

TEST(SizeTolerance, Boundaries) {
  // The tolerance is worked out from the expected size in whole numbers, and a difference equal to
  // it still passes. For an update patch of 1000 bytes it is 200, so 800 and 1200 pass; for 3
  // bytes the fifth is 0 and is raised to 1, so 4 passes. For a base archive of 100,000,000 bytes
  // a thousandth would be 100,000, but the cap holds it at 65,536. An empty file is judged before
  // that: 0 against 1 lies within the tolerance of 1 and is still refused.
  const ToleranceCase cases[] = {
      // update patches: a fifth of the expected size
      {"Data/wow-update-base-17898.MPQ", true, 800, 1000, false},
      {"Data/wow-update-base-17898.MPQ", true, 799, 1000, true},
      {"Data/wow-update-base-17898.MPQ", true, 1200, 1000, false},
      {"Data/wow-update-base-17898.MPQ", true, 1201, 1000, true},
      {"Data/enUS/wow-update-enUS-16016.MPQ", true, 4, 3, false},  // tolerance at least 1
      // base archives: a thousandth, at least 1 byte, at most 64 KiB
      {"Data/expansion4.MPQ", true, 999, 1000, false},
      {"Data/expansion4.MPQ", true, 998, 1000, true},
      {"Data/expansion4.MPQ", true, 2998, 3000, false},
      {"Data/expansion4.MPQ", true, 2996, 3000, true},
      {"Data/expansion4.MPQ", true, 100'000'000 - 65536, 100'000'000, false},
      {"Data/expansion4.MPQ", true, 100'000'000 - 65537, 100'000'000, true},
      {"data/ENUS/LOCALE-ENUS.MPQ", true, 1001, 1000, false},
      // everything else must match exactly
      {"Wow.exe", true, 1001, 1000, true},
      {"Wow.exe", true, 1000, 1000, false},
      {"Data/Patch-Custom.MPQ", true, 1001, 1000, true},
      // absent never counts, empty only when the hosted file is empty too
      {"Data/expansion4.MPQ", false, 1000, 1000, true},
      {"Data/expansion4.MPQ", false, 0, 0, true},
      {"Data/expansion4.MPQ", true, 0, 0, false},
      {"Data/Empty.txt", true, 0, 0, false},
      {"Data/expansion4.MPQ", true, 0, 1, true},
      {"Data/wow-update-base-17898.MPQ", true, 0, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exceeds_size_tolerance(c.path, c.regular, c.actual, c.expected), c.exceeds)
        << c.path << " " << c.actual << "/" << c.expected;
  }
}

class ClientFolderModel : public GameFolderTest {};

TEST_F(ClientFolderModel, KnownFilesFollowTheLocaleFolders) {
  auto folder = client_folder();
  folder.folder("Data/enUS").folder("Data/deDE").folder("Data/Cache");
  const auto known = known_client_files(folder.root());
  // A locale folder adds 24 names and Data/Cache adds none, so enUS and deDE bring 48 to the 59
  // that do not depend on a locale, 107 in all. The total changes with any name added to the
  // model.
  EXPECT_EQ(known.size(), 23u + 4 + 14 + 18 + 2 * 24);
  // The set holds relative paths in lower case with forward slashes, so a caller must fold a path
  // in the same way before looking it up.
  for (const char* name : {"velmoran.exe", "launcher.exe", "wow.mfil", "open_this_first", "data/base-osx.mpq",
                           "data/wow-update-base-18273.mpq", "data/dede/expansion2-speech-dede.mpq",
                           "data/enus/wow-update-enus-16016.mpq"}) {
    EXPECT_TRUE(known.contains(name)) << name;
  }
  // Only locales whose folder exists contribute names, and there is no frFR folder here.
  EXPECT_FALSE(known.contains("data/frfr/locale-frfr.mpq"));
}

TEST_F(ClientFolderModel, KnownFilesHoldTheLauncherRunningFromTheFolder) {
#ifdef _WIN32
  const std::filesystem::path program = *platform::current_executable_path();
#else
  // The link is resolved to the real path of the test program, so that its folder and file name
  // are those on disk.
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe");
#endif
  const auto known = known_client_files(program.parent_path());
  EXPECT_TRUE(known.contains(ascii_lower(program.filename().string())));
  // The test program's folder stands in for a game folder without locale folders: the same 59
  // names, plus the running program under its own name, make 60.
  EXPECT_EQ(known.size(), 23u + 4 + 14 + 18 + 1);
}

TEST_F(ClientFolderModel, ClientStructureAndMopData) {
  using F = testing::ClientFixture;
  using enum ClientData;
  struct Case {
    const char* name;
    void (*build)(F&);
    ClientData data;
    bool structure;
    bool mop;
  };
  // Both markers as regular files make a complete client, one makes a damaged one, and a folder
  // under a marker's name counts as no marker. The newer format overrides a single marker, but
  // only when .build.info and Data/data are both there. An empty Data folder counts as client
  // structure, while one holding nothing but Cache does not. has_mop_data is stricter than the
  // structure check and needs both markers.
  const Case cases[] = {
      {"no Data", [](F&) {}, None, false, false},
      {"Data is a file", [](F& f) { f.file("Data"); }, None, false, false},
      {"empty Data", [](F& f) { f.empty_install(); }, Empty, true, false},
      {"only Cache in Data", [](F& f) { f.folder("Data/Cache"); }, Other, false, false},
      {"5.4.8 client", [](F& f) { f.client(); }, Complete, true, true},
      {"expansion4 only", [](F& f) { f.file("Data/expansion4.MPQ"); }, Damaged, true, false},
      {"18273 patch only", [](F& f) { f.file("Data/wow-update-base-18273.MPQ"); }, Damaged, true, false},
      {"client without expansion4",
       [](F& f) { f.client(); std::filesystem::remove(f.path("Data/expansion4.MPQ")); }, Damaged, true, false},
      {"marker under another letter case", [](F& f) { f.file("data/WOW-UPDATE-BASE-18273.mpq"); }, Damaged, true,
       false},
      {"marker is a folder", [](F& f) { f.file("Data/expansion4.MPQ").folder("Data/wow-update-base-18273.MPQ"); },
       Damaged, true, false},
      {"both markers are folders",
       [](F& f) { f.folder("Data/expansion4.MPQ").folder("Data/wow-update-base-18273.MPQ"); }, Other, false, false},
      {"another client's archives",
       [](F& f) { f.file("Data/expansion3.MPQ").file("Data/world.MPQ").locale_archive("enUS").game_executable(); },
       Other, false, false},
      {"one marker in the newer format",
       [](F& f) { f.file("Data/expansion4.MPQ").file(".build.info").folder("Data/data"); }, Other, false, false},
      {"one marker with .build.info alone", [](F& f) { f.file("Data/expansion4.MPQ").file(".build.info"); }, Damaged,
       true, false},
  };
  for (const auto& c : cases) {
    auto folder = client_folder(c.name);
    c.build(folder);
    // With no sizes on record the verdict rests on the folder alone, so a folder without markers
    // cannot come out as damaged here.
    const ClientData data = client_data(folder.root(), testing::no_sizes_on_record());
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(has_client_structure(data), c.structure) << c.name;
    EXPECT_EQ(has_mop_data(folder.root()), c.mop) << c.name;
  }
}

// Without either marker file, the stock archives' hosted sizes (what the records of an earlier
// check know) tell this client with its markers lost from another client; the source is asked only
// then.
TEST_F(ClientFolderModel, AClientWithoutEitherMarkerIsKnownByItsArchivesHostedSizes) {
  using F = testing::ClientFixture;
  using enum ClientData;
  const std::string world(64, 'w');
  const std::string texture(40, 't');
  // Builds a client that has its executable, two base archives and a locale archive, but neither
  // marker.
  auto both_lost = [&](F& f) {
    f.game_executable().file("Data/world.MPQ", world).file("Data/texture.MPQ", texture).locale_archive("enUS");
  };
  // The keys are lower-case relative paths, whatever spelling the files have on disk.
  const HostedStockSizes hosted{{"data/world.mpq", world.size()}, {"data/texture.mpq", texture.size()}};
  struct Case {
    const char* name;
    std::function<void(F&)> build;
    HostedStockSizes sizes;
    ClientData data;
  };
  // At least one base archive must have a known size, and each one with a known size must lie
  // there as a regular file that fits it. An archive without a record is passed over, so world.MPQ
  // alone can be enough. One misfit decides against the folder: world.MPQ has 64 bytes against a
  // hosted 164, and the matching texture.MPQ does not make up for it.
  const Case cases[] = {
      {"the archives of their hosted sizes", both_lost, hosted, Damaged},
      {"under another letter case", [&](F& f) { f.file("data/WORLD.mpq", world).file("data/Texture.MPQ", texture); },
       hosted, Damaged},
      {"only the archives the records know", both_lost, {{"data/world.mpq", world.size()}}, Damaged},
      {"no size known", both_lost, {}, Other},
      {"only sizes of files that are no base archives", both_lost, {{"data/enus/locale-enus.mpq", 1}}, Other},
      {"another client's archive of another size", both_lost,
       {{"data/world.mpq", world.size() + 100}, {"data/texture.mpq", texture.size()}}, Other},
      {"an archive gone", [&](F& f) { f.file("Data/world.MPQ", world); }, hosted, Other},
      {"an archive that is a folder", [&](F& f) { f.file("Data/world.MPQ", world).folder("Data/texture.MPQ"); },
       hosted, Other},
      {"the newer client format", [&](F& f) { both_lost(f); f.file(".build.info").folder("Data/data"); }, hosted,
       Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = client_folder(c.name);
    c.build(folder);
    // Checks which folder it is asked about, but does not demand to be asked, since a folder may
    // be settled without the sizes.
    const HostedStockSizesSource source([&](const std::filesystem::path& game) {
      EXPECT_EQ(game, folder.root());
      return c.sizes;
    });
    EXPECT_EQ(client_data(folder.root(), source), c.data);
    // The same folder without sizes is another client's, which shows that a damaged verdict above
    // came from the sizes alone.
    EXPECT_EQ(client_data(folder.root(), testing::no_sizes_on_record()), Other);
  }
  // A folder that shows what it is by its marker files, or by an empty Data folder, never needs
  // the sizes.
  auto whole = client_folder("whole");
  whole.client();
  auto one_lost = client_folder("one lost");
  one_lost.file("Data/expansion4.MPQ");
  auto empty = client_folder("empty");
  empty.empty_install();
  // Being called is itself the failure. ADD_FAILURE does not leave the function, so an empty list
  // is still returned.
  const HostedStockSizesSource never([](const std::filesystem::path&) -> HostedStockSizes {
    ADD_FAILURE() << "the sizes were asked for";
    return {};
  });
  EXPECT_EQ(client_data(whole.root(), never), Complete);
  EXPECT_EQ(client_data(one_lost.root(), never), Damaged);
  EXPECT_EQ(client_data(empty.root(), never), Empty);
}

TEST_F(ClientFolderModel, MopDataThroughALinkedFile) {
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("expansion4.MPQ");
  auto folder = client_folder();
  folder.file("Data/wow-update-base-18273.MPQ");
  // The second marker is reached through a file link, and it must count as the regular file the
  // link leads to. The destination guard, by contrast, refuses such a link as a place to write.
  VELMORAN_FILE_LINK_OR_SKIP(elsewhere.path("expansion4.MPQ"), folder.path("Data/expansion4.MPQ"));
  EXPECT_TRUE(has_mop_data(folder.root()));
}

}  // namespace
}  // namespace velmoran
