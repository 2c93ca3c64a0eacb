// The update check and the repair check against the local test service over HTTPS.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "base/unicode_text.hpp"
#include "game_update/download_updates.hpp"
#include "game_update/installed_update.hpp"
#include "game_update/pending_update.hpp"
#include "game_update/repair_check.hpp"
#include "game_update/update_catalog.hpp"
#include "game_update/update_check.hpp"
#include "game_update/update_retirement.hpp"
#include "game_update/version_cache.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/game_folder_commands.hpp"
#include "game_folder/path_keys.hpp"
#include "records/records_json.hpp"
#include "support/client_fixture.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins_linux.hpp"
#include "support/test_app.hpp"
#include "verification/cache_text_support.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/repair_progress.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

// One service for the suite; each test lays out the hosted files it needs and reloads them.
class UpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_.start({{"launcher/game-files/Data/placeholder.txt", "p"}}); }
  static void TearDownTestSuite() { service_.stop(); }
  static fs::path hosted(std::string_view section, std::string_view relative) {
    return service_.root() / "launcher" / section / relative;
  }

  void SetUp() override {
    ASSERT_TRUE(service_.ready());
    fs::remove_all(service_.root() / "launcher");
    const ServiceSettings& s = service_->settings();
    ::setenv("VELMORAN_SERVICE_URL", s.service_url.c_str(), 1);
    ::setenv("VELMORAN_DOCUMENT_KEY", s.document_key_hex.c_str(), 1);
    ::setenv("VELMORAN_FILE_LIST_PUBLIC_KEY", s.file_list_public_key_hex.c_str(), 1);
    ::setenv("VELMORAN_CA_FILE", s.extra_ca_file->c_str(), 1);
    testing::TestAppOptions options;
    options.fake_clock = false;
    app_ = testing::make_test_app(data_dir(), options);
    game_.client("enUS");
    ASSERT_TRUE(store_game_directory(app(), game().string()));
  }

  // Hosts exactly these files (section, relative path, content) under `version`.
  void host(const std::string& version, const std::vector<std::tuple<std::string, std::string, std::string>>& files) {
    fs::remove_all(service_.root() / "launcher");
    fs::create_directories(service_.root() / "launcher" / "game-files");
    fs::create_directories(service_.root() / "launcher" / "updates");
    for (const auto& [section, path, content] : files) write_text(hosted(section, path), content);
    ASSERT_EQ(service_->control("reload", {{"version", version}}), 200);
  }

  App& app() { return **app_; }
  const fs::path& game() const { return game_.root(); }
  // An enUS client with the two files marking its 5.4.8 data, laid out anew with no records of
  // any check.
  testing::ClientFixture& fresh_client(const std::string& expansion4, const std::string& base_patch) {
    fs::remove_all(game());
    fs::remove(data_dir() / kVerificationCacheFileName);
    return game_.client("enUS")
        .file("Data/expansion4.MPQ", expansion4)
        .file("Data/wow-update-base-18273.MPQ", base_patch);
  }
  fs::path data_dir() const { return scratch_.path() / "data"; }
  fs::path catalog_path() const { return data_dir() / kUpdateCatalogFileName; }
  std::optional<std::string> recorded() const { return *read_installed_update(catalog_path(), game()); }
  std::optional<PendingUpdate> pending() { return *copy_pending_update(app().pending_game_update); }
  std::string check_log() const { return read_text(data_dir() / "update-checked-files.log"); }

  static testing::SuiteService service_;
  testing::ScratchFolder scratch_;
  testing::ClientFixture game_{scratch_.path() / "Game"};
  std::unique_ptr<testing::TestApp> app_;
};
testing::SuiteService UpdateCommands::service_;

FileToDownload update_file(std::string path, std::string_view content) {
  return {std::move(path), "updates", content.size(), sha256_hex(content)};
}

// Every spelling of a path under the game folder that equals `listed` ignoring ASCII case.
std::vector<std::string> spellings_of(const fs::path& folder, const std::string& listed) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_regular_file() && relative_path_key_text(relative) == relative_path_key_text(listed)) {
      found.push_back(relative);
    }
  }
  return found;
}

// The game runs where names ignore letter case: a file under another spelling in the client's own
// folder is the listed file, checked and replaced where it lies under its own name, and the
// folder stays a client. (Two spellings of one folder side by side are refused, below.)
TEST_F(UpdateCommands, AFileUnderAnotherLetterCaseIsTheListedFileForRepairsAndDownloads) {
  struct Case {
    std::string mode;
    std::string section;
    std::string listed;
    std::string lies;
  };
  const Case cases[] = {
      {"quick", "updates", "Data/Patch-Velmoran-1.MPQ", "Data/PATCH-velmoran-1.mpq"},
      {"quick", "updates", "data/Patch-Velmoran-1.mpq", "Data/patch-velmoran-1.MPQ"},
      {"quick", "updates", "Data/enUS/Patch-enUS-Velmoran-1.MPQ", "Data/enUS/PATCH-ENUS-velmoran-1.mpq"},
      {"full", "game-files", "Data/expansion1.MPQ", "Data/EXPANSION1.mpq"},
      {"full", "updates", "data/expansion1.mpq", "Data/expansion1.MPQ"},
      {"full", "updates", "data/Expansion4.mpq", "Data/expansion4.MPQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.listed + " at " + c.lies);
    host("v1", {{c.section, c.listed, "right"}});
    auto repair = [&] {
      auto checked = repair_check(app(), c.mode, true, std::nullopt);
      EXPECT_TRUE(checked) << checked.error();
      return checked ? *checked : UpdateCheckResult{};
    };
    const std::vector<FileToDownload> listed{{c.listed, c.section, 5, sha256_hex("right")}};

    // In place under its own spelling: nothing to repair, nothing extra.
    write_text(game() / c.lies, "right");
    auto clean = repair();
    EXPECT_TRUE(clean.files_to_download.empty());
    EXPECT_TRUE(clean.extra_and_stock.not_moved_extra_files.empty());

    // Damaged where it lies: listed, and replaced there under its own name, with no second copy.
    write_text(game() / c.lies, "wrong");
    ASSERT_EQ(repair().files_to_download, listed);
    auto downloaded = download_updates(app(), DownloadUpdatesArgs{listed, {}, {}}, std::nullopt);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(spellings_of(game(), c.listed), std::vector<std::string>{c.lies});
    EXPECT_EQ(read_text(game() / c.lies), "right");
    // The folder is still a client by the launcher's own checks.
    auto status = get_game_directory_status(app(), stock_sizes_on_record(app()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->has_client_structure && status->has_mop_data) << status->message;
    const auto after = repair();
    EXPECT_TRUE(after.files_to_download.empty());
    EXPECT_TRUE(after.extra_and_stock.not_moved_extra_files.empty());

    fs::remove(game() / c.lies);
  }
}

// A link is never the listed file: under another spelling it is not verified through, and the
// download that the repair then lists is refused at the link, whatever the bytes behind it.
TEST_F(UpdateCommands, ALinkUnderAnotherSpellingIsNeverTheListedFile) {
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  const std::vector<FileToDownload> listed{{"Data/expansion1.MPQ", "game-files", 5, sha256_hex("right")}};
  for (const std::string bytes : {"right", "wrong"}) {
    SCOPED_TRACE(bytes);
    host("v1", {{"game-files", "Data/expansion1.MPQ", "right"}});
    fs::remove(game() / "Data/expansion1.MPQ");
    write_text(outside / "expansion1.mpq", bytes);
    const fs::path link = game() / "Data/Expansion1.mpq";
    std::error_code no_link;
    fs::create_symlink(outside / "expansion1.mpq", link, no_link);
    if (no_link) GTEST_SKIP() << "this system makes no symbolic links";
    auto checked = repair_check(app(), "full", true, std::nullopt);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->files_to_download, listed);
    auto downloaded = download_updates(app(), DownloadUpdatesArgs{listed, {}, {}}, std::nullopt);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "This destination contains a linked or redirected path: " + link.string() +
                                      ". Choose a folder without directory links.");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(game() / "Data/expansion1.MPQ"));
    EXPECT_EQ(read_text(outside / "expansion1.mpq"), bytes);
    fs::remove(link);
  }
}

// A folder under a second spelling beside the first (the client's Data/enUS, and a Data/ENUS)
// is one folder to the game, which then sees the files of only one: neither repair passes it as
// up to date, and nothing is downloaded into it.
TEST_F(UpdateCommands, AFolderUnderTwoSpellingsIsReportedNotPassed) {
  if (testing::ignores_letter_case(game())) GTEST_SKIP() << "this file system ignores letter case";
  host("v1", {{"updates", "Data/enUS/Patch-enUS-Velmoran-1.MPQ", "right"}});
  write_text(game() / "Data/ENUS/Patch-enUS-Velmoran-1.MPQ", "right");
  const std::string split = "The game folder holds both Data/enUS and Data/ENUS, which the game takes for one folder; "
                            "move the files of one into the other and remove the empty one.";
  for (const std::string mode : {"quick", "full"}) {
    auto checked = repair_check(app(), mode, true, std::nullopt);
    ASSERT_FALSE(checked) << mode;
    EXPECT_EQ(checked.error().message, split) << mode;
  }
  const FileToDownload file{"Data/enUS/Patch-enUS-Velmoran-1.MPQ", "updates", 5, sha256_hex("right")};
  auto downloaded = download_updates(app(), DownloadUpdatesArgs{{file}, {}, {}}, std::nullopt);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message, split);
  EXPECT_FALSE(fs::exists(game() / "Data/enUS/Patch-enUS-Velmoran-1.MPQ"));
}

// Every regular file below the folder with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = read_text(entry.path());
  }
  return files;
}

// A client that lost files marking its 5.4.8 data is this client with files lost: the status and
// the launch say so, and Full Repair lists the files and puts them back. One marker left shows it;
// with both gone, only the sizes the hosted list gives its other stock archives can tell it from
// another client's archives of the same names, as the records of an earlier check know them. A
// folder of another client, one never checked, or one in the newer client format is no client to
// repair, and nothing is written into it.
TEST_F(UpdateCommands, FullRepairRestoresLostMarkersAndNothingIntoAnotherClient) {
  const std::string expansion4 = "the expansion archive";
  const std::string base_patch = "the 18273 base patch";
  const std::string world = "the world archive";
  const std::string other_world = "another client's world archive";
  // Damaged in place: the same size, other bytes.
  const std::string damaged_world = "THE WORLD ARCHIVE";
  const std::string incompatible =
      "Selected folder contains files from an incompatible client. Choose a 5.4.8 build 18414 client or an empty "
      "install directory.";
  const std::vector<std::string> both = {"Data/expansion4.MPQ", "Data/wow-update-base-18273.MPQ"};
  struct Case {
    const char* name;
    std::vector<std::string> lost;
    // The world archive's bytes when the folder had a Full Repair, and when it is looked at again
    // (none: it never had one).
    std::optional<std::string> checked_world;
    std::string world;
    bool newer_format;
    bool damaged;
  };
  const Case cases[] = {
      {"expansion4.MPQ lost", {"Data/expansion4.MPQ"}, std::nullopt, world, false, true},
      {"the 18273 patch lost", {"Data/wow-update-base-18273.MPQ"}, std::nullopt, world, false, true},
      {"both lost, the stock archives in place", both, world, world, false, true},
      {"both lost, the world archive damaged in place since the check", both, world, damaged_world, false, true},
      {"both lost after a check found the world archive damaged in place", both, damaged_world, damaged_world, false,
       true},
      {"both lost, never checked", both, std::nullopt, world, false, false},
      {"another client's archives under the same names", both, other_world, other_world, false, false},
      {"another client's archives where the checked client was", both, world, other_world, false, false},
      {"the newer client format", {"Data/wow-update-base-18273.MPQ"}, std::nullopt, world, true, false},
      {"the newer client format, checked", both, world, world, true, false},
  };
  host("v1", {{"game-files", "Data/expansion4.MPQ", expansion4},
              {"game-files", "Data/wow-update-base-18273.MPQ", base_patch},
              {"game-files", "Data/world.MPQ", world}});
  const HostedStockSizesSource on_record = stock_sizes_on_record(app());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client(expansion4, base_patch).file("Data/world.MPQ", c.checked_world.value_or(world));
    // Only a Full Repair hashes the stock archives, so only it (or a setup's copy or download)
    // leaves records of them.
    if (c.checked_world) {
      ASSERT_TRUE(repair_check(app(), "full", true, std::nullopt));
    }
    write_text(game() / "Data/world.MPQ", c.world);
    if (c.newer_format) game_.file(".build.info").folder("Data/data");
    for (const std::string& lost : c.lost) fs::remove(game() / lost);
    const auto before = files_below(game());

    auto status = get_game_directory_status(app(), on_record);
    ASSERT_TRUE(status) << status.error();
    auto launch = resolve_game_executable(app(), on_record);
    ASSERT_FALSE(launch);
    auto addons = open_addons_folder(app(), on_record);
    auto checked = repair_check(app(), "full", true, std::nullopt);
    if (!c.damaged) {
      EXPECT_FALSE(status->has_client_structure);
      EXPECT_EQ(status->message, incompatible);
      EXPECT_EQ(launch.error().message, "Selected folder is not a valid game directory");
      ASSERT_FALSE(addons);
      EXPECT_EQ(addons.error().message, "Selected folder is not a valid game directory");
      EXPECT_FALSE(fs::exists(game() / "Interface"));
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, "Selected folder is not a valid game directory");
      // Nor does a download of what this client would lack go into it.
      const std::vector<FileToDownload> lacking{{"Data/expansion4.MPQ", "game-files", expansion4.size(),
                                                 sha256_hex(expansion4)},
                                                {"Data/world.MPQ", "game-files", world.size(), sha256_hex(world)}};
      auto downloaded = download_updates(app(), DownloadUpdatesArgs{lacking, {}, {}}, std::nullopt);
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().message, "Selected folder is not a valid game directory");
      EXPECT_EQ(files_below(game()), before);
      continue;
    }
    EXPECT_TRUE(addons) << addons.error();
    EXPECT_TRUE(status->has_client_structure && status->has_game_executable);
    EXPECT_FALSE(status->has_mop_data);
    EXPECT_EQ(status->message, "Client executable found, but build 18414 data is incomplete.");
    EXPECT_EQ(launch.error().message,
              "The selected folder is not a complete World of Warcraft 5.4.8 build 18414 client. Run a repair or "
              "select the correct folder.");
    ASSERT_TRUE(checked) << checked.error();
    std::vector<std::string> listed;
    for (const FileToDownload& file : checked->files_to_download) listed.push_back(file.path);
    auto lacking = c.lost;
    if (c.world != world) lacking.push_back("Data/world.MPQ");
    std::sort(listed.begin(), listed.end());
    std::sort(lacking.begin(), lacking.end());
    EXPECT_EQ(listed, lacking);
    // The list the check offers is one the download takes.
    auto downloaded = download_updates(app(), DownloadUpdatesArgs{checked->files_to_download, {}, {}}, std::nullopt);
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto restored = before;
    restored["Data/expansion4.MPQ"] = expansion4;
    restored["Data/wow-update-base-18273.MPQ"] = base_patch;
    restored["Data/world.MPQ"] = world;
    EXPECT_EQ(files_below(game()), restored);
    EXPECT_EQ(get_game_directory_status(app(), on_record)->message, "5.4.8 client ready \u00B7 Velmoran.exe");
    EXPECT_TRUE(resolve_game_executable(app(), on_record));
    auto after = repair_check(app(), "full", false, std::nullopt);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->files_to_download.empty());
  }
}

// The page's commands judge a client that lost both marker files by the records, as the calls
// above do: a button the status enables works, and the list Full Repair offers is one the
// download takes, also after the check's own hashing found the stock archives damaged in place.
TEST_F(UpdateCommands, APageSeesAClientThatLostBothMarkersAsDamaged) {
  const std::string expansion4 = "the expansion archive";
  const std::string base_patch = "the 18273 base patch";
  const std::string world = "the world archive";
  const std::string texture = "the texture archive";
  struct Case {
    const char* name;
    // What the stock archives hold once the markers are gone; their sizes stay.
    std::string world;
    std::string texture;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the stock archives in place", world, texture,
       {"Data/expansion4.MPQ", "Data/wow-update-base-18273.MPQ"}},
      {"every stock archive damaged in place with its size kept", "THE WORLD ARCHIVE", "THE TEXTURE ARCHIVE",
       {"Data/expansion4.MPQ", "Data/texture.MPQ", "Data/world.MPQ", "Data/wow-update-base-18273.MPQ"}},
  };
  host("v1", {{"game-files", "Data/expansion4.MPQ", expansion4},
              {"game-files", "Data/wow-update-base-18273.MPQ", base_patch},
              {"game-files", "Data/world.MPQ", world},
              {"game-files", "Data/texture.MPQ", texture}});
  testing::InvokeOptions options;
  options.data_dir = data_dir();
  options.env = service_->harness_env();
  const std::string ready = "5.4.8 client ready \u00B7 Velmoran.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client(expansion4, base_patch).file("Data/world.MPQ", world).file("Data/texture.MPQ", texture);
    ASSERT_TRUE(repair_check(app(), "full", true, std::nullopt));
    fs::remove(game() / "Data/expansion4.MPQ");
    fs::remove(game() / "Data/wow-update-base-18273.MPQ");
    write_text(game() / "Data/world.MPQ", c.world);
    write_text(game() / "Data/texture.MPQ", c.texture);

    auto checked = testing::run_invoke(
        {json{{"id", 1}, {"command", "get_game_directory_status"}, {"args", json::object()}},
         json{{"id", 2}, {"command", "open_addons_folder"}, {"args", json::object()}},
         json{{"id", 3}, {"command", "repair_check"}, {"args", {{"mode", "full"}, {"invalidateCache", true}}}}},
        options);
    ASSERT_EQ(checked.exit_code, 0) << checked.stderr_text;
    EXPECT_EQ(checked.answer(1)["ok"]["message"], "Client executable found, but build 18414 data is incomplete.")
        << checked.answer(1);
    EXPECT_EQ(checked.answer(1)["ok"]["hasClientStructure"], true);
    // The button the status enables opens the add-ons folder.
    EXPECT_EQ(checked.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    const fs::path addons = game() / "Interface" / "AddOns";
    EXPECT_NE(std::find(checked.lines.begin(), checked.lines.end(), json{{"open", addons.string()}}),
              checked.lines.end());
    EXPECT_TRUE(fs::is_directory(addons));
    const json files = checked.answer(3)["ok"]["filesToDownload"];
    std::vector<std::string> listed;
    for (const auto& file : files) listed.push_back(file["path"]);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, c.listed) << checked.answer(3);

    // What the check listed, the download takes, and the folder is whole again.
    auto downloaded = testing::run_invoke(
        {json{{"id", 4}, {"command", "download_updates"}, {"args", {{"args", {{"filesToDownload", files}}}}}},
         json{{"id", 5}, {"command", "get_game_directory_status"}, {"args", json::object()}}},
        options);
    ASSERT_EQ(downloaded.exit_code, 0) << downloaded.stderr_text;
    EXPECT_TRUE(downloaded.answer(4).contains("ok")) << downloaded.answer(4);
    EXPECT_EQ(read_text(game() / "Data/expansion4.MPQ"), expansion4);
    EXPECT_EQ(read_text(game() / "Data/wow-update-base-18273.MPQ"), base_patch);
    EXPECT_EQ(read_text(game() / "Data/world.MPQ"), world);
    EXPECT_EQ(read_text(game() / "Data/texture.MPQ"), texture);
    auto after = testing::run_invoke(
        {json{{"id", 6}, {"command", "get_game_directory_status"}, {"args", json::object()}},
         json{{"id", 7}, {"command", "repair_check"}, {"args", {{"mode", "full"}, {"invalidateCache", false}}}}},
        options);
    EXPECT_EQ(after.answer(6)["ok"]["message"], ready) << after.answer(6);
    EXPECT_EQ(after.answer(7)["ok"]["filesToDownload"], json::array()) << after.answer(7);
  }
}

// The check's own file log is for the diagnostics only: a check that cannot save it still
// answers, and the activity log says why the diagnostics lack it.
TEST_F(UpdateCommands, ACheckWhoseFileLogCannotBeSavedAnswersAndSaysSo) {
  host("v1", {{"updates", "Data/Velmoran-A.MPQ", "a1"}});
  const fs::path in_the_way = data_dir() / kUpdateCheckedFilesLogName;
  fs::create_directories(in_the_way / "kept");
  auto checked = check_for_updates(app(), std::nullopt);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, restore_needed_result());
  const std::string log = read_text(data_dir() / kSavedDataLogName);
  const std::string shown = path_text(in_the_way);
  EXPECT_NE(log.find("  The update check's file log " + shown + " could not be saved: Could not replace " + shown +
                     ": a folder of that name is in the way"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(fs::exists(in_the_way / "kept"));
}

TEST_F(UpdateCommands, CheckFromNoRecordToAnUpdateAndItsRetiredFiles) {
  host("v1", {{"updates", "Data/Velmoran-A.MPQ", "a1"}, {"updates", "Data/Velmoran-B.MPQ", "b1"}});

  // No record and no cached version: a repair must rebuild the record; no list is fetched.
  auto unknown = check_for_updates(app(), std::string("op-1"));
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, restore_needed_result());
  EXPECT_EQ(service_->requests()["total"], 1);
  EXPECT_NE(check_log().find("\nInstalled version: unknown\nHosted version: v1\n"), std::string::npos) << check_log();
  EXPECT_EQ(pending(), std::nullopt);

  // A version cache naming the hosted version is adopted.
  write_text(data_dir() / kVersionCacheFileName, "{\"" + game().string() + "\":\" v1 \"}");
  auto adopted = check_for_updates(app(), std::nullopt);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(adopted->up_to_date);
  EXPECT_EQ(recorded(), "v1");

  // The record names the hosted version: one request, and no file is looked at.
  ASSERT_EQ(service_->control("reset"), 200);
  EXPECT_TRUE(check_for_updates(app(), std::nullopt)->up_to_date);
  EXPECT_EQ(service_->requests()["total"], 1);

  // v2 changes B, adds C and drops A.
  host("v2", {{"updates", "Data/Velmoran-B.MPQ", "b2"}, {"updates", "Data/enUS/Velmoran-C.MPQ", "c2"}});
  auto update = check_for_updates(app(), std::nullopt);
  ASSERT_TRUE(update) << update.error();
  UpdateCheckResult expected;
  expected.files_needing_update = 2;
  expected.files_to_download = {update_file("Data/Velmoran-B.MPQ", "b2"), update_file("Data/enUS/Velmoran-C.MPQ", "c2")};
  expected.update_available = true;
  expected.update_version = "v2";
  expected.retired_files = {"Data/Velmoran-A.MPQ"};
  EXPECT_EQ(*update, expected);
  EXPECT_NE(check_log().find("\nInstalled version: v1\nHosted version: v2\n"), std::string::npos) << check_log();

  auto plan = pending();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->folder_key, normalize_folder_key(game()));
  EXPECT_EQ(plan->version, "v2");
  EXPECT_EQ(plan->locale, "enUS");
  EXPECT_EQ(plan->files_to_download, expected.files_to_download);
  EXPECT_EQ(plan->retired_files, expected.retired_files);
  EXPECT_EQ(plan->hosted_list.updates.size(), 2u);
  EXPECT_TRUE(check_pending_update_matches(*plan, game(), "v2", update->files_to_download));
  EXPECT_EQ(recorded(), "v1");  // only the download records the new update

  // Retiring moves only the superseded file.
  game_.file("Data/Velmoran-A.MPQ", "a1").file("Data/Velmoran-B.MPQ", "b1").file("Data/Velmoran-Other.MPQ", "o");
  auto location = retire_update_files_logged(app(), game(), plan->retired_files, app().cancel_flag);
  ASSERT_TRUE(location && *location) << (location ? "nothing moved" : location.error().message);
  EXPECT_EQ(read_text(fs::path(**location) / "Data/Velmoran-A.MPQ"), "a1");
  EXPECT_FALSE(fs::exists(game() / "Data/Velmoran-A.MPQ"));
  EXPECT_EQ(read_text(game() / "Data/Velmoran-B.MPQ"), "b1");
  EXPECT_EQ(read_text(game() / "Data/Velmoran-Other.MPQ"), "o");
  EXPECT_EQ(testing::folder_names(fs::path(**location)), (std::vector<std::string>{"Data"}));
  EXPECT_EQ(testing::folder_names(fs::path(**location) / "Data"), (std::vector<std::string>{"Velmoran-A.MPQ"}));

  // A check that fails at the network after emptying the plan leaves none behind.
  ASSERT_EQ(service_->control("fault", {{"kind", "5xx"}, {"path", "/launcher/version.kq"}}), 200);
  EXPECT_FALSE(check_for_updates(app(), std::nullopt));
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(UpdateCommands, APlanWithNothingToDoMovesTheRecordToTheHostedVersion) {
  host("v1", {{"updates", "Data/Velmoran-A.MPQ", "a1"}});
  write_text(data_dir() / kVersionCacheFileName, "{\"" + game().string() + "\":\"v1\"}");
  ASSERT_TRUE(check_for_updates(app(), std::nullopt)->up_to_date);
  host("v1b", {{"updates", "Data/Velmoran-A.MPQ", "a1"}});
  auto moved = check_for_updates(app(), std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->up_to_date);
  EXPECT_EQ(recorded(), "v1b");
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(UpdateCommands, ADroppedFileInThePlayersFolderStaysAndTheLogSaysWhatHappensToTheRecord) {
  host("v1", {{"updates", "Data/Velmoran-A.MPQ", "a1"}, {"updates", "Interface/AddOns/Velmoran/x.lua", "x"}});
  write_text(data_dir() / kVersionCacheFileName, "{\"" + game().string() + "\":\"v1\"}");
  ASSERT_TRUE(check_for_updates(app(), std::nullopt)->up_to_date);
  game_.file("Interface/AddOns/Velmoran/x.lua", "x");

  host("v2", {{"updates", "Data/Velmoran-A.MPQ", "a1"}});
  auto checked = check_for_updates(app(), std::nullopt);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->up_to_date);
  EXPECT_EQ(read_text(game() / "Interface/AddOns/Velmoran/x.lua"), "x");
  // The record moved to v2 and no longer lists the file, which is what the log line must say.
  auto catalog = load_update_catalog(catalog_path());
  ASSERT_TRUE(catalog && *catalog);
  auto entry = find_installed_update(**catalog, game());
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->version, "v2");
  EXPECT_EQ((*entry)->files, (std::vector<FileToDownload>{update_file("Data/Velmoran-A.MPQ", "a1")}));
  const std::string log = read_text(data_dir() / "saved-data.log");
  EXPECT_NE(log.find("  Could not safely save the retired game update file: Interface/AddOns/Velmoran/x.lua. The file "
                     "stays where it is and is no longer treated as an update file.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("has been kept"), std::string::npos) << log;
}

TEST_F(UpdateCommands, DamagedRecordsAskForARepairAndNeverCrash) {
  host("v1", {{"updates", "Data/Velmoran-A.MPQ", "a1"}});
  for (const std::string damaged : {"", "{\"format\":1", "{\"format\":7,\"installations\":{}}", "\x01\x02"}) {
    write_text(catalog_path(), damaged);
    write_text(data_dir() / kVersionCacheFileName, "{\"" + game().string() + "\":\"v1\"}");
    auto checked = check_for_updates(app(), std::nullopt);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, restore_needed_result());
    EXPECT_NE(check_log().find("\nInstalled version: unknown\n"), std::string::npos);
    EXPECT_EQ(read_text(catalog_path()), damaged);
  }
  // A damaged version cache counts as none.
  fs::remove(catalog_path());
  write_text(data_dir() / kVersionCacheFileName, "{\"" + game().string() + "\":");
  EXPECT_EQ(*check_for_updates(app(), std::nullopt), restore_needed_result());
}

TEST_F(UpdateCommands, AnotherOperationOrNoFolderIsRefused) {
  auto held = begin_operation(app(), "File download", std::string("other"));
  ASSERT_TRUE(held);
  EXPECT_EQ(check_for_updates(app(), std::nullopt).error().message,
            "File download is still in progress. Wait for it to finish or stop it first.");
  EXPECT_EQ(repair_check(app(), "quick", std::nullopt, std::nullopt).error().message,
            "File download is still in progress. Wait for it to finish or stop it first.");
  // A mode that is neither is refused before the registry is asked.
  for (const char* mode : {"Quick", "", "FULL"}) {
    EXPECT_EQ(repair_check(app(), mode, std::nullopt, std::nullopt).error().message,
              "Choose Quick Repair or Full Repair.");
  }
}

class RepairCommands : public UpdateCommands {
 protected:
  void SetUp() override {
    UpdateCommands::SetUp();
    // Stock files: expansion4 intact (the client's marker holds "x"), expansion1 damaged, world
    // missing. Service files: A intact, B damaged, C missing. And an extra patch file.
    host("v5", {{"game-files", "Data/expansion4.MPQ", "x"},
                {"game-files", "Data/expansion1.MPQ", "stock-1"},
                {"game-files", "Data/world.MPQ", "world"},
                {"updates", "Data/Velmoran-A.MPQ", "a5"},
                {"updates", "Data/Velmoran-B.MPQ", "b5"},
                {"updates", "Data/enUS/Velmoran-C.MPQ", "c5"}});
    game_.file("Data/expansion1.MPQ", "stock-X").file("Data/Velmoran-A.MPQ", "a5").file("Data/Velmoran-B.MPQ", "bX");
    game_.file("Data/wow-update-xxxx-99999.MPQ", "extra");
  }
  fs::path progress_path() const { return data_dir() / kRepairProgressFileName; }
};

TEST_F(RepairCommands, QuickRepairFindsTheServiceFilesThenRebuildsTheRecord) {
  auto first = repair_check(app(), "quick", true, std::string("repair-1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->files_checked, 3u);
  EXPECT_EQ(first->files_to_download,
            (std::vector<FileToDownload>{update_file("Data/Velmoran-B.MPQ", "b5"), update_file("Data/enUS/Velmoran-C.MPQ", "c5")}));
  EXPECT_EQ(first->files_needing_update, 2u);
  EXPECT_FALSE(first->up_to_date);
  EXPECT_FALSE(first->update_available);
  EXPECT_FALSE(first->restore_needed);
  EXPECT_EQ(first->update_version, std::nullopt);
  EXPECT_EQ(first->repair_notice, std::nullopt);
  EXPECT_EQ(first->extra_and_stock.not_moved_extra_files, (std::vector<std::string>{"Data/wow-update-xxxx-99999.MPQ"}));
  // Files to repair: the record is not touched and the progress record stays for the next pass.
  EXPECT_FALSE(fs::exists(catalog_path()));
  EXPECT_TRUE(fs::exists(progress_path()));
  EXPECT_FALSE(app_->events.named("verification-progress").empty());
  EXPECT_NE(read_text(data_dir() / "saved-data.log").find("wow-update-xxxx-99999.MPQ"), std::string::npos);

  // What the download would bring, then the second pass.
  game_.file("Data/Velmoran-B.MPQ", "b5").file("Data/enUS/Velmoran-C.MPQ", "c5");
  auto second = repair_check(app(), "quick", false, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->files_checked, 3u);
  EXPECT_TRUE(second->files_to_download.empty());
  // The extra file is still there, but it does not make the service files out of date.
  EXPECT_TRUE(second->up_to_date);
  EXPECT_EQ(recorded(), "v5");
  EXPECT_FALSE(fs::exists(progress_path()));
  // The folder is now current for the update check too.
  EXPECT_TRUE(check_for_updates(app(), std::nullopt)->up_to_date);
}

TEST_F(RepairCommands, AnUnsafeUpdatePathRefusesBeforeTheInspectionAndAnUnsafeGameFileRightAfterIt) {
  struct Case {
    std::string section;
    std::string path;
    bool inspected;  // the inspection's walk ran and logged the extra patch file
  };
  const Case cases[] = {
      {"updates", "C:evil.MPQ", false},
      {"updates", "../escape.MPQ", false},
      {"game-files", "../escape.MPQ", true},
      {"game-files", "Data/../../escape.MPQ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section + " " + c.path);
    fs::remove(data_dir() / "saved-data.log");
    ListDistributionResult list;
    list.game_files = {testing::hosted_entry("Data/expansion1.MPQ")};
    list.updates = {testing::hosted_entry("Data/Velmoran-A.MPQ")};
    (c.section == "updates" ? list.updates : list.game_files).push_back(testing::hosted_entry(c.path));
    ASSERT_EQ(service_->control("file-list", json::parse(to_json(list))), 200);

    auto checked = repair_check(app(), "quick", std::nullopt, std::nullopt);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "Manifest path escapes game directory: " + c.path);
    const fs::path log = data_dir() / "saved-data.log";
    const bool logged = fs::exists(log) && read_text(log).find("wow-update-xxxx-99999.MPQ") != std::string::npos;
    EXPECT_EQ(logged, c.inspected);
    EXPECT_FALSE(fs::exists(progress_path()));
    EXPECT_FALSE(fs::exists(catalog_path()));
  }
}

TEST_F(RepairCommands, QuickRepairNamesSupersededFilesAndKeepsTheRecord) {
  game_.file("Data/Velmoran-B.MPQ", "b5").file("Data/enUS/Velmoran-C.MPQ", "c5");
  ListDistributionResult old_list;
  old_list.updates = {testing::hosted_entry("Data\\Velmoran-Old.MPQ", 1, std::string(64, 'a'))};
  ASSERT_TRUE(write_receipts(catalog_path(), game(), "v4", old_list, "enUS"));
  auto checked = repair_check(app(), "quick", std::nullopt, std::nullopt);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->retired_files, (std::vector<std::string>{"Data/Velmoran-Old.MPQ"}));
  EXPECT_TRUE(checked->update_available);
  EXPECT_EQ(checked->update_version, "v5");
  EXPECT_FALSE(checked->up_to_date);
  EXPECT_EQ(recorded(), "v4");
}

TEST_F(RepairCommands, FullRepairChecksTheStockFiles) {
  auto full = repair_check(app(), "full", std::nullopt, std::nullopt);
  ASSERT_TRUE(full) << full.error();
  std::vector<std::string> paths;
  for (const auto& file : full->files_to_download) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/expansion1.MPQ", "Data/world.MPQ"}));
  EXPECT_EQ(full->files_to_download[0].source, "game-files");
  EXPECT_EQ(full->files_checked, 3u);
  EXPECT_FALSE(full->up_to_date);
  EXPECT_FALSE(full->update_available);
  EXPECT_EQ(full->repair_notice, "enUS stock locale files are not hosted yet. Full Repair can check shared stock "
                                 "files, but it cannot repair locale files yet.");
  // A Full Repair never touches the installed-update record.
  EXPECT_FALSE(fs::exists(catalog_path()));

  game_.file("Data/expansion1.MPQ", "stock-1").file("Data/world.MPQ", "world");
  auto second = repair_check(app(), "full", false, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->files_to_download.empty());
  EXPECT_TRUE(second->up_to_date);
  EXPECT_FALSE(fs::exists(progress_path()));
  EXPECT_FALSE(fs::exists(catalog_path()));
}

// Whatever lies where the verification cache belongs, a download and the repair checks after it
// answer: the cache counts as empty, and a save that cannot replace it says why in the one
// answer its failure may change.
TEST_F(RepairCommands, WhateverLiesWhereTheCacheBelongsEveryCommandAnswersAndTheNextOneRuns) {
  const fs::path cache_path = data_dir() / kVerificationCacheFileName;
  const fs::path damaged = game() / "Data/Velmoran-B.MPQ";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
  };
  std::vector<Case> cases;
  for (auto& stand_in : testing::stand_ins_for_a_file(kVerificationCacheReadLimit + 1)) {
    cases.push_back({stand_in.name, stand_in.place});
  }
  // Named twice, the later entry vouching for the damaged file as it lies: trusting it would
  // skip the download.
  cases.push_back({"a file named twice", [&](const fs::path& at) {
                     const auto fingerprint = read_file_fingerprint(damaged);
                     ASSERT_TRUE(fingerprint);
                     const CachedVerification vouching{sha256_hex("b5"), sha256_hex("b5"), *fingerprint};
                     CachedVerification other = vouching;
                     other.fingerprint.size += 1;
                     write_text(at, testing::cache_naming_twice(
                                        verification_cache_key(resolve_cache_root(game()), "Data/Velmoran-B.MPQ"),
                                        other, vouching));
                   }});
  cases.push_back({"a valid cache", [](const fs::path& at) { write_text(at, R"({"version":1,"files":{}})"); }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_path);
    fs::remove(progress_path());
    game_.file("Data/Velmoran-B.MPQ", "bX");
    c.place(cache_path);

    DownloadUpdatesArgs args;
    args.files_to_download = {update_file("Data/Velmoran-B.MPQ", "b5")};
    const auto downloaded = download_updates(app(), args, std::nullopt);
    EXPECT_EQ(read_text(damaged), "b5");
    if (c.name == "a folder") {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().message,
                "Data/Velmoran-B.MPQ was installed, but its completion could not be remembered. Could not save "
                "verified file results to " + path_text(cache_path) + ": Could not replace " + path_text(cache_path) +
                    ": a folder of that name is in the way; move it elsewhere and try again.");
      EXPECT_EQ(read_text(cache_path / "kept" / "note.txt"), "not the launcher's");
    } else {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache_path)));
    }

    // Checked afresh, then once more from what the first check left.
    for (const bool invalidate : {true, false}) {
      const auto checked = repair_check(app(), "quick", invalidate, std::nullopt);
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->files_checked, 3u);
      EXPECT_EQ(checked->files_to_download, (std::vector<FileToDownload>{update_file("Data/enUS/Velmoran-C.MPQ", "c5")}));
    }
  }
}

// How often the system saw a file of one folder opened, from the moment this is made.
class OpensOf {
 public:
  OpensOf(const fs::path& folder, std::string name)
      : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    // Closes are watched too: the system folds an event into an unread one just like it, and
    // a close always lies between two opens.
    EXPECT_GE(::inotify_add_watch(watch_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE), 0);
  }
  ~OpensOf() { ::close(watch_); }
  int count() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(watch_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::string(event->name) == name_) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_;
  }

 private:
  int watch_;
  std::string name_;
  int opens_ = 0;
};

// A repair check takes the cache file in once, whichever way it goes, and keeps one copy of it.
TEST_F(RepairCommands, ARepairCheckReadsTheCacheFileOnce) {
  ASSERT_TRUE(repair_check(app(), "quick", true, std::nullopt));
  ASSERT_TRUE(fs::is_regular_file(data_dir() / kVerificationCacheFileName));
  const struct {
    std::string mode;
    bool invalidate;
  } cases[] = {{"quick", true}, {"quick", false}, {"full", true}, {"full", false}, {"quick", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.invalidate ? " afresh" : " from the cache"));
    OpensOf opens(data_dir(), std::string(kVerificationCacheFileName));
    const auto checked = repair_check(app(), c.mode, c.invalidate, std::nullopt);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(opens.count(), 1);
  }
}

TEST_F(RepairCommands, ThroughTheHarness) {
  testing::InvokeOptions options;
  options.data_dir = scratch_.path() / "harness-data";
  options.env = service_->harness_env();
  // Calls of one run go out together, so each long command gets its own run.
  auto check = testing::run_invoke(
      {json{{"id", 1}, {"command", "save_launcher_settings"}, {"args", {{"settings", {{"gameDirectory", game().string()}}}}}},
       json{{"id", 2}, {"command", "check_for_updates"}, {"args", {{"operationId", "check-1"}}}}},
      options);
  ASSERT_EQ(check.exit_code, 0) << check.stderr_text;
  EXPECT_EQ(check.answer(2)["ok"]["restoreNeeded"], true) << check.answer(2);
  EXPECT_EQ(check.answer(2)["ok"]["repairNotice"], kRestoreNeededNotice);

  auto run = testing::run_invoke(
      {json{{"id", 3}, {"command", "repair_check"}, {"args", {{"mode", "quick"}, {"operationId", "repair-1"}}}},
       json{{"id", 4}, {"command", "repair_check"}, {"args", {{"mode", "sideways"}}}}},
      options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const json repaired = run.answer(3)["ok"];
  ASSERT_TRUE(repaired.is_object()) << run.answer(3);
  EXPECT_EQ(repaired["filesChecked"], 3);
  EXPECT_EQ(repaired["filesNeedingUpdate"], 2);
  EXPECT_EQ(repaired["filesToDownload"][0], (json{{"path", "Data/Velmoran-B.MPQ"}, {"source", "updates"},
                                                  {"size", 2}, {"hash", sha256_hex("b5")}}));
  EXPECT_EQ(run.answer(4)["error"], "Choose Quick Repair or Full Repair.");
  bool stamped = false;
  for (const auto& event : run.events("verification-progress")) stamped = stamped || event["operationId"] == "repair-1";
  EXPECT_TRUE(stamped);
}

// With no network every check answers the sentence a player can act on, never the transfer's own
// text ("Failed to connect to 127.0.0.1 port 1 ...").
TEST_F(RepairCommands, WithoutANetworkEveryCheckSaysSoInThePlayersWords) {
  testing::InvokeOptions options;
  options.data_dir = scratch_.path() / "offline-data";
  options.env = service_->harness_env();
  for (auto& [name, value] : options.env) {
    if (name == "VELMORAN_SERVICE_URL") value = "https://127.0.0.1:1";
  }
  const std::string offline =
      "Failed to fetch version file: Could not connect to the website to read the game version. Check your "
      "connection and try again.";
  const std::vector<std::pair<std::string, json>> cases = {
      {"repair_check", {{"mode", "quick"}, {"invalidateCache", true}}},
      {"repair_check", {{"mode", "full"}, {"invalidateCache", true}}},
      {"check_for_updates", json::object()},
  };
  for (const auto& [command, args] : cases) {
    auto run = testing::run_invoke(
        {json{{"id", 1}, {"command", "save_launcher_settings"}, {"args", {{"settings", {{"gameDirectory", game().string()}}}}}},
         json{{"id", 2}, {"command", command}, {"args", args}}},
        options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.answer(2)["error"], offline) << command << " " << args.dump();
  }
}

}  // namespace
}  // namespace velmoran
