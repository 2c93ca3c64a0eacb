/*
 * Checks two read-only looks at a game folder: inspect_client_folder, which judges whether a
 * folder can be used as a client, and inspect_folder_for_repair, which sorts missing and extra
 * patch files for a given locale. Each test builds a small folder tree under the scratch
 * directory, describes the hosted files in a ListDistributionResult, and compares the findings or
 * the exact error text. The lists are compared in order, so a change in the order of the findings
 * fails these tests just as a changed entry does.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "game_folder/client_model.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder_test_support.hpp"
#include "app/operation_registry.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::hosted_entry;

// Shortens the calls that need no progress reporter. The cancellation test goes round this helper,
// because the cancel flag reaches the inspection through the reporter.
class ClientInspection : public testing::GameFolderTest {
 protected:
  Result<SetupInspection> inspect(const fs::path& folder, const ListDistributionResult& list = {},
                                  bool new_client = false) {
    return inspect_client_folder(folder, list, new_client, nullptr);
  }
};

// A folder with several faults gets the message of the first check it fails. The first case has
// neither Data nor a locale and hears only about Data; the third has no locale and no 5.4.8 data
// and hears about the data. Swapping checks in the inspection would show here as a different
// message.
TEST_F(ClientInspection, RefusalsInOrder) {
  using F = testing::ClientFixture;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and work only on the
    // fixture handed to them.
    void (*build)(F&);
    std::string message;
  };
  const Case cases[] = {
      {"no Data", [](F& f) { f.file("Wow.exe"); }, "Choose a 5.4.8 folder with a Data directory."},
      {"newer client format", [](F& f) { f.client().file(".build.info").folder("Data/data"); },
       "This folder uses a newer WoW client format. Choose a 5.4.8 build 18414 MPQ client."},
      {"no locale, no 5.4.8 data", [](F& f) { f.folder("Data/Other"); },
       "This folder does not contain the expected 5.4.8 build 18414 MPQ files. Choose a compatible client or download "
       "a new one."},
      {"no locale, 5.4.8 data", [](F& f) { f.mop_data(); },
       "Could not detect a client locale. Choose a folder with a known locale directory or Config.wtf locale."},
      {"deDE client", [](F& f) { f.client("deDE"); },
       "This launcher currently supports enUS clients only. Select an enUS 5.4.8 client."},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A new folder for each case, so that files of an earlier case cannot change which check is
    // reached.
    auto folder = client_folder("case" + std::to_string(index++));
    c.build(folder);
    auto inspection = inspect(folder.root());
    ASSERT_FALSE(inspection) << c.name;
    EXPECT_EQ(inspection.error().message, c.message) << c.name;
  }
}

// A folder that is not there is told so; a file given as the folder, also through a link, is told
// that it is a file, for an existing client and a new one alike.
TEST_F(ClientInspection, AFileGivenAsTheFolderIsToldItIsAFile) {
  auto file = client_folder("file");
  file.file("Data");
  const fs::path data = file.path("Data");
  const fs::path link = scratch() / "link-to-file";
  // With the error_code overload, a system that does not permit symbolic links leaves an error
  // here instead of throwing, and only the link part of the test is skipped.
  std::error_code linked;
  fs::create_symlink(data, link, linked);
  const fs::path nowhere = scratch() / "nowhere";
  // A path below a regular file, such as Data/inside where Data is a file, counts as a folder that
  // does not exist; only the file itself gets the other message.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {data, "The destination is a file, not a folder: " + data.string()},
      {nowhere, "Folder does not exist: " + nowhere.string()},
      {nowhere / "inside", "Folder does not exist: " + (nowhere / "inside").string()},
      {data / "inside", "Folder does not exist: " + (data / "inside").string()},
  };
  for (const bool new_client : {false, true}) {
    for (const auto& [path, message] : cases) {
      auto inspection = inspect(path, {}, new_client);
      ASSERT_FALSE(inspection) << path;
      EXPECT_EQ(inspection.error().message, message) << path << " new client: " << new_client;
    }
    if (!linked) {
      auto through_link = inspect(link, {}, new_client);
      ASSERT_FALSE(through_link);
      // The message names the path as it was given, the link, and not the file it leads to.
      EXPECT_EQ(through_link.error().message, "The destination is a file, not a folder: " + link.string());
    }
  }
}

// A newer client is recognised by .build.info and Data/data together. Either one alone, beside an
// otherwise complete client, must not lead to a refusal.
TEST_F(ClientInspection, BuildInfoOrDataDataAlonePasses) {
  auto one = client_folder("one");
  one.client().file(".build.info");
  EXPECT_TRUE(inspect(one.root()));
  auto other = client_folder("other");
  other.client().folder("Data/data");
  EXPECT_TRUE(inspect(other.root()));
}

// The sizes on disk are set against the hosted sizes below. One byte too many is tolerated for the
// game file expansion4.MPQ (1000 against 999) but not for the update 16016 (1001 against 1000),
// and Wow.exe at 99 against 100 needs repair as well.
TEST_F(ClientInspection, ListsRepairAndUnavailableFiles) {
  auto folder = client_folder();
  folder.client()
      .folder("Data/deDE")
      .sized_file("Data/expansion4.MPQ", 1000)
      .sized_file("Data/wow-update-base-16016.MPQ", 1001)
      .sized_file("Data/wow-update-base-17898.MPQ", 0)
      .sized_file("Wow.exe", 99)
      .sized_file("Data/Empty.txt", 0)
      .file("Data/Patch-Custom.MPQ");
  ListDistributionResult list;
  list.game_files = {hosted_entry("Data/expansion4.MPQ", 999),  // within the tolerance
                     hosted_entry("Wow.exe", 100),               // executables must match exactly
                     hosted_entry("Data/wow-update-base-17898.MPQ", 5),
                     hosted_entry("Data/deDE/locale-deDE.MPQ", 5),
                     hosted_entry("Data/Empty.txt", 0)};  // meant to be empty: complete
  list.updates = {hosted_entry("Data/wow-update-base-16016.MPQ", 1000),  // one byte longer
                  hosted_entry("Data/missing.MPQ", 3)};
  auto inspection = inspect(folder.root(), list);
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(inspection->locale, "enUS");
  // The deDE folder is listed as installed, yet the hosted locale-deDE.MPQ is missing from disk
  // and still not up for repair below: the client's locale is enUS, and files of other locales are
  // passed over.
  EXPECT_EQ(inspection->installed_locales, (std::vector<std::string>{"enUS", "deDE"}));
  EXPECT_EQ(inspection->extra_files, (std::vector<std::string>{"Data/Patch-Custom.MPQ"}));
  std::vector<std::string> repair;
  for (const auto& file : inspection->repair_files) repair.push_back(file.path + " " + file.source);
  // Game files come before updates, each group in the order of its hosted list.
  EXPECT_EQ(repair, (std::vector<std::string>{"Wow.exe game-files", "Data/wow-update-base-17898.MPQ game-files",
                                              "Data/wow-update-base-16016.MPQ updates", "Data/missing.MPQ updates"}));
  // The locale archive and 18273 are present; 16016 is present, 17898 is empty but hosted.
  std::vector<std::string> unavailable;
  for (const auto& name : update_patch_names("base")) {
    if (name != "wow-update-base-16016.MPQ" && name != "wow-update-base-17898.MPQ" &&
        name != "wow-update-base-18273.MPQ") {
      unavailable.push_back("Data/" + name);
    }
  }
  // No enUS update is on disk or hosted, so the whole set is unavailable, listed after the base
  // names.
  for (const auto& name : update_patch_names("enUS")) unavailable.push_back("Data/enUS/" + name);
  EXPECT_EQ(inspection->unavailable_files, unavailable);
  EXPECT_EQ(inspection->clone_destination, (scratch() / "English Client - MoP 5.4.8 (18414)").string());
  EXPECT_TRUE(inspection->warnings.empty());
}

// An empty folder passes when a new client is meant, although an existing client without Data is
// refused. Both hosted files for enUS are then due, and the deDE archive is left out.
TEST_F(ClientInspection, NewClientFolder) {
  auto folder = client_folder();
  ListDistributionResult list;
  list.game_files = {hosted_entry("Wow.exe", 4), hosted_entry("Data/enUS/locale-enUS.MPQ", 4),
                     hosted_entry("Data/deDE/locale-deDE.MPQ", 4)};
  auto inspection = inspect(folder.root(), list, true);
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(inspection->locale, "enUS");
  EXPECT_EQ(inspection->installed_locales, (std::vector<std::string>{"enUS"}));
  EXPECT_TRUE(inspection->extra_files.empty());
  ASSERT_EQ(inspection->repair_files.size(), 2u);
  // No update is hosted or present, so the base names and the enUS names are all counted, base
  // first.
  EXPECT_EQ(inspection->unavailable_files.size(), 36u);
  EXPECT_EQ(inspection->unavailable_files.front(), "Data/wow-update-base-16016.MPQ");
}

TEST_F(ClientInspection, CloneDestinationOfTheFolderParent) {
  auto folder = client_folder();
  folder.empty_install();
  // With a trailing slash, parent_path() of the path is the folder itself, which would put the
  // clone inside its source. The suggestion must still lie beside the folder.
  EXPECT_EQ(inspect(folder.root().string() + "/", {}, true)->clone_destination,
            (scratch() / "English Client - MoP 5.4.8 (18414)").string());
  // The root has no parent to hold a clone, so nothing is suggested.
  EXPECT_EQ(inspect("/", {}, true)->clone_destination, "");
}

// The suggested clone location is never the source, never inside it and never a folder that
// holds files, names told apart as the players' system does: the first free numbered name.
TEST_F(ClientInspection, CloneDestinationIsAFreeName) {
  using F = testing::ClientFixture;
  const std::string own = "English Client - MoP 5.4.8 (18414)";
  struct Case {
    const char* name;
    // The source folder's name inside its parent.
    std::string source;
    // These lambdas cannot capture either, which is why they spell out the folder name instead of
    // using own.
    void (*beside)(const fs::path& parent);
    std::string suggested;
  };
  // Numbering starts at (2). In the case "(2) taken too" the plain name is the source's and (2)
  // holds the file b, so (3) is suggested. An empty folder counts as free, a plain file does not.
  const Case cases[] = {
      {"nothing beside", "WoW", [](const fs::path&) {}, own},
      {"the source bears the name", own, [](const fs::path&) {}, own + " (2)"},
      {"the source bears it in other letter case", "english client - MOP 5.4.8 (18414)", [](const fs::path&) {},
       own + " (2)"},
      {"a folder of that name holds files", "WoW",
       [](const fs::path& parent) { testing::write_text(parent / "English Client - MoP 5.4.8 (18414)" / "a.txt", "a"); },
       own + " (2)"},
      {"it holds files under other letter case", "WoW",
       [](const fs::path& parent) { fs::create_directories(parent / "ENGLISH CLIENT - MOP 5.4.8 (18414)" / "Data"); },
       own + " (2)"},
      {"an empty folder of that name", "WoW",
       [](const fs::path& parent) { fs::create_directories(parent / "English Client - MoP 5.4.8 (18414)"); }, own},
      {"a file of that name", "WoW",
       [](const fs::path& parent) { testing::write_text(parent / "English Client - MoP 5.4.8 (18414)", "x"); },
       own + " (2)"},
      {"(2) taken too", own,
       [](const fs::path& parent) { testing::write_text(parent / "English Client - MoP 5.4.8 (18414) (2)" / "b", "b"); },
       own + " (3)"},
      {"(2) an empty folder", own,
       [](const fs::path& parent) { fs::create_directories(parent / "English Client - MoP 5.4.8 (18414) (2)"); },
       own + " (2)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own parent, since the suggestion depends on everything that lies beside
    // the source.
    const fs::path parent = scratch() / ("parent" + std::to_string(index++));
    F source(parent / c.source);
    source.client();
    c.beside(parent);
    auto inspection = inspect(source.root());
    ASSERT_TRUE(inspection) << inspection.error();
    EXPECT_EQ(inspection->clone_destination, (parent / c.suggested).string());
  }
}

TEST_F(ClientInspection, CancelledAfterTheWorkStillFails) {
  auto folder = client_folder();
  folder.client();
  DownloadCancelFlag flag;
  flag.set(true);
  auto reporter = create_silent_progress_reporter(flag);
  auto inspection = inspect_client_folder(folder.root(), {}, false, &reporter);
  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error().message, kOperationCancelled);
  // The same folder passes without the reporter, so the failure above came from the flag alone.
  EXPECT_TRUE(inspect_client_folder(folder.root(), {}, false, nullptr));
}

// Has no helper: the locale is an argument of the repair inspection, and a deDE client, refused by
// the other inspection, is accepted here.
class RepairInspection : public testing::GameFolderTest {};

TEST_F(RepairInspection, SortsMissingPatchesAndReportsExtraFiles) {
  auto folder = client_folder();
  // A folder bearing a patch's name does not stand in for the file: 16048 is reported as missing
  // below.
  folder.client("deDE").file("Data/Patch-Custom.MPQ").folder("Data/wow-update-base-16048.MPQ");
  for (const auto& name : update_patch_names("base")) {
    if (name != "wow-update-base-16048.MPQ" && name != "wow-update-base-16016.MPQ") folder.file("Data/" + name);
  }
  for (const auto& name : update_patch_names("deDE")) {
    if (name != "wow-update-deDE-17898.MPQ") folder.file("Data/deDE/" + name);
  }
  ListDistributionResult list;
  // The hosted name matches in other letter case, so 16016 can be restored, and it is reported in
  // the stock spelling. The path that leads out of the folder does not fail the inspection from
  // this list.
  list.game_files = {hosted_entry("data/WOW-UPDATE-BASE-16016.mpq"), hosted_entry("../escape.MPQ")};
  list.updates = {hosted_entry("Data/deDE/wow-update-deDE-17898.MPQ")};
  auto findings = inspect_folder_for_repair(folder.root(), list, "deDE", nullptr);
  ASSERT_TRUE(findings) << findings.error();
  // The inspection only reports. The extra file stays in place and is therefore listed as not
  // moved.
  EXPECT_TRUE(findings->files.moved_extra_files.empty());
  EXPECT_EQ(findings->files.not_moved_extra_files, (std::vector<std::string>{"Data/Patch-Custom.MPQ"}));
  EXPECT_EQ(findings->log_lines, (std::vector<std::string>{"extra patch file requires cleanup: Data/Patch-Custom.MPQ"}));
  EXPECT_EQ(findings->files.missing_stock_files, (std::vector<std::string>{"Data/wow-update-base-16016.MPQ"}));
  // The deDE patch 17898 is hosted, but among the updates; only a match in game_files makes a
  // stock patch restorable.
  EXPECT_EQ(findings->files.unrestorable_stock_files,
            (std::vector<std::string>{"Data/wow-update-base-16048.MPQ", "Data/deDE/wow-update-deDE-17898.MPQ"}));
}

// The locale folder exists but holds no archive. Base and locale patches are then not checked at
// all, so their absence gives no findings.
TEST_F(RepairInspection, NoPatchCheckWithoutTheLocaleArchive) {
  auto folder = client_folder();
  folder.mop_data().config_locale("enUS").folder("Data/enUS");
  auto findings = inspect_folder_for_repair(folder.root(), {}, "enUS", nullptr);
  ASSERT_TRUE(findings);
  EXPECT_TRUE(findings->files.missing_stock_files.empty());
  EXPECT_TRUE(findings->files.unrestorable_stock_files.empty());
  EXPECT_TRUE(findings->log_lines.empty());
}

// One update whose path carries a drive prefix fails the whole inspection, even though there is no
// slash or ".." in it.
TEST_F(RepairInspection, UnsafeHostedUpdateFails) {
  auto folder = client_folder();
  folder.client();
  ListDistributionResult list;
  list.updates = {hosted_entry("C:evil.MPQ")};
  EXPECT_EQ(inspect_folder_for_repair(folder.root(), list, "enUS", nullptr).error().message,
            "Manifest path escapes game directory: C:evil.MPQ");
}

}  // namespace
}  // namespace velmoran
