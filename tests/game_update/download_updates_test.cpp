// The update download command against the local test service over HTTPS.
#include "game_update/download_updates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/launcher_settings.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/folder_review.hpp"
#include "game_update/pending_update.hpp"
#include "game_folder/path_keys.hpp"
#include "support/client_fixture.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

// Three MiB and 17 bytes: a transfer can be cut after the first MiB with most of the file still to
// come, and the size is no whole number of MiB.
const std::string kBig(3 * 1024 * 1024 + 17, 'b');
const std::string kSmall = "small update file";
// A hosted file and another hosted file named like one of its working files.
const std::string kTwin = "the twin update file, longer than the file named like its part file";
const std::string kTwinPart = "installed file named like a part file";

// Hosts more files for one test: gone again, and the list reloaded, however the test ends.
class ExtraHostedFiles {
 public:
  // The files must lie under the service's root before the reload, or the new list would lack
  // them. A constructor cannot use gtest's fatal assertions, so the outcome is kept for the test
  // to assert through reloaded().
  ExtraHostedFiles(const testing::SuiteService& service, std::vector<std::pair<std::string, std::string>> files)
      : service_(service), files_(std::move(files)) {
    for (const auto& [path, content] : files_) write_text(service_.root() / path, content);
    reloaded_ = service_->control("reload") == 200;
  }
  // Runs even when a fatal assertion leaves the test early, which matters because the service is
  // shared by the whole suite. The files go before the reload, so the list that later tests meet
  // no longer names them.
  ~ExtraHostedFiles() {
    for (const auto& file : files_) fs::remove(service_.root() / file.first);
    static_cast<void>(service_->control("reload"));
  }
  bool reloaded() const { return reloaded_; }

 private:
  // Only a reference is held, so the service has to outlive this object; the suite's static
  // service does.
  const testing::SuiteService& service_;
  std::vector<std::pair<std::string, std::string>> files_;
  bool reloaded_ = false;
};

// Size and digest are taken from the content, so they fit each other. Other content under a hosted
// path therefore gives a well-formed entry that still differs from what the server lists.
FileToDownload listed(std::string path, std::string_view content, std::string source = "updates") {
  return {std::move(path), std::move(source), content.size(), sha256_hex(content)};
}

// One service runs for the whole suite, while the folders and the application are new for each
// test. The order of the members matters: game_ is built from the path of scratch_, and app_,
// declared last, is destroyed first, while the folder with its data still exists.
class DownloadUpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_.start({{"launcher/updates/Data/Patch-Big.MPQ", std::string(kBig)},
                    {"launcher/updates/Data/Patch-Small.MPQ", std::string(kSmall)}});
  }
  static void TearDownTestSuite() { service_.stop(); }

  // The service has to be ready before its settings are read. The game folder is stored in the
  // launcher's settings because the download arguments do not name one.
  void SetUp() override {
    ASSERT_TRUE(service_.ready());
    testing::TestAppOptions options;
    options.fake_clock = false;
    options.service = service_->settings();
    app_ = testing::make_test_app(data_dir(), options);
    game_.client("enUS");
    ASSERT_TRUE(store_game_directory(**app_, game().string()));
  }

  // Without a version the request is a repair, held against the current signed list; with a
  // version it is an update, held against the stored plan.
  Result<DownloadUpdatesResult> download(std::vector<FileToDownload> files,
                                         std::optional<std::string> version = std::nullopt) {
    DownloadUpdatesArgs args;
    args.files_to_download = std::move(files);
    args.update_version = std::move(version);
    return download_updates(**app_, args, std::nullopt);
  }

  std::vector<std::pair<std::string, std::string>> harness_env() const { return service_->harness_env(); }

  const fs::path& game() const { return game_.root(); }
  fs::path data_dir() const { return scratch_.path() / "data"; }

  // Shared by all tests of the suite, so a test that adds hosted files or sets a fault has to undo
  // it before the next one runs.
  static testing::SuiteService service_;
  testing::ScratchFolder scratch_;
  testing::ClientFixture game_{scratch_.path() / "Game"};
  std::unique_ptr<testing::TestApp> app_;
};
testing::SuiteService DownloadUpdatesTest::service_;

TEST(HostedListCheck, AnEntryMustBeAFileOfTheSignedList) {
  ListDistributionResult hosted;
  hosted.updates = {testing::hosted_entry("Data\\Patch-A.MPQ", 5, std::string(64, 'a'))};
  hosted.game_files = {testing::hosted_entry("Data\\base.MPQ", 7, std::string(64, 'b'))};
  struct Case {
    FileToDownload file;
    bool accepted;
  };
  // Path, source, size and hash must all fit one hosted entry. Letter case and slashes of the
  // path, and letter case and outer space of the hash, make no difference. The refused cases
  // change the source, the size, the hash and the name in turn; the last, an unsafe path, gets the
  // same message as the others and not the one about escaping.
  const Case cases[] = {
      {{"Data/Patch-A.MPQ", "updates", 5, std::string(64, 'A')}, true},
      {{"data/patch-a.mpq", "updates", 5, " " + std::string(64, 'a')}, true},
      {{"Data/base.MPQ", "game-files", 7, std::string(64, 'b')}, true},
      {{"Data/Patch-A.MPQ", "game-files", 5, std::string(64, 'a')}, false},
      {{"Data/Patch-A.MPQ", "updates", 6, std::string(64, 'a')}, false},
      {{"Data/Patch-A.MPQ", "updates", 5, std::string(64, 'c')}, false},
      {{"Data/Other.MPQ", "updates", 5, std::string(64, 'a')}, false},
      {{"../Data/Patch-A.MPQ", "updates", 5, std::string(64, 'a')}, false},
  };
  for (const auto& c : cases) {
    const auto result = check_files_are_hosted({c.file}, hosted);
    EXPECT_EQ(result.has_value(), c.accepted) << c.file.path << " " << c.file.source;
    if (!result) {
      EXPECT_EQ(result.error().message, "The download list names a file that the update server does not offer as "
                                        "listed (" + c.file.path + "), so click Check Updates and try again.");
    }
  }
}

TEST(HostedListCheck, TheCheckedFileTakesTheListsSpellingAndAnyLocalesFileCounts) {
  ListDistributionResult hosted;
  hosted.updates = {testing::hosted_entry("Data\\Patch-A.MPQ", 5, std::string(64, 'a')),
                    testing::hosted_entry("Data\\deDE\\Patch-deDE-A.MPQ", 6, std::string(64, 'd'))};
  // An enUS game folder is the target, yet a file hosted for another locale is still offered.
  const auto checked = check_files_are_hosted({{"data/patch-a.mpq", "updates", 5, " " + std::string(64, 'A')},
                                               {"Data/deDE/Patch-deDE-A.MPQ", "updates", 6, std::string(64, 'd')}},
                                              hosted);
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->size(), 2u);
  // The request wrote data/patch-a.mpq and the list has a backslash; the result has the list's
  // letter case with a forward slash.
  EXPECT_EQ((*checked)[0].relative(), "Data/Patch-A.MPQ");
  EXPECT_EQ((*checked)[0].listed().path, "Data/Patch-A.MPQ");
  // The list holds this hash in lower case and the request in upper case with a space before it;
  // the digest comes out trimmed and in upper case.
  EXPECT_EQ((*checked)[0].digest(), std::string(64, 'A'));
  EXPECT_EQ((*checked)[0].source(), "updates");
  EXPECT_EQ((*checked)[1].relative(), "Data/deDE/Patch-deDE-A.MPQ");
}

// Every route that takes the hosted list meets an unsafe path with the same refusal, whatever the
// path's locale; only the repair inspection passes over an unsafe game file, which it counts as
// not hosted.
TEST(HostedListCheck, AnUnsafeHostedPathIsRefusedAlikeOnEveryRoute) {
  testing::ScratchFolder scratch;
  testing::ClientFixture game(scratch.path() / "Game");
  game.client("enUS");
  struct Case {
    bool update;
    std::string path;
    bool repair_refuses;
  };
  // The first flag puts the path among the updates or the game files, the last tells whether the
  // repair inspection refuses it. In the deDE case two of the three .. undo deDE and Data, and the
  // third leaves the game folder.
  const Case cases[] = {
      {true, "../escape.MPQ", true},
      {true, "Data/deDE/../../../escape.MPQ", true},
      {true, "C:escape.MPQ", true},
      {false, "Data\\..\\..\\escape.MPQ", false},
      {false, "/escape.MPQ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ListDistributionResult list;
    list.game_files = {testing::hosted_entry("Data/base.MPQ")};
    list.updates = {testing::hosted_entry("Data/Patch-A.MPQ")};
    (c.update ? list.updates : list.game_files).push_back(testing::hosted_entry(c.path));
    const std::string refusal = "Manifest path escapes game directory: " + c.path;

    // Nothing is requested here, yet the whole hosted list is parsed, so one unsafe entry is
    // enough for the refusal.
    const auto page = check_files_are_hosted({}, list);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, refusal);
    const auto setup = inspect_client_folder(game.root(), list, /*new_client_folder=*/false, nullptr);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().message, refusal);
    const auto repair = inspect_folder_for_repair(game.root(), list, "enUS", nullptr);
    // Works in both directions: an unsafe update that slips through fails the test, and so does an
    // unsafe game file that stops the inspection.
    EXPECT_EQ(!repair, c.repair_refuses);
    if (!repair) {
      EXPECT_EQ(repair.error().message, refusal);
    }
  }
}

TEST_F(DownloadUpdatesTest, ARepairDownloadFetchesOnlyFilesOfTheSignedList) {
  // The path is hosted but the content is not: size and hash fit each other and still match no
  // entry of the list.
  auto forged = listed("Data/Patch-Small.MPQ", "forged content of the same file");
  auto refused = download({listed("Data/Patch-Small.MPQ", kSmall), forged});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The download list names a file that the update server does not offer as "
                                     "listed (Data/Patch-Small.MPQ), so click Check Updates and try again.");
  // One bad entry refuses the whole request before any transfer, so the good entry beside it
  // leaves neither a file nor a part file.
  EXPECT_FALSE(fs::exists(game() / "Data/Patch-Small.MPQ"));
  EXPECT_FALSE(fs::exists(game() / "Data/Patch-Small.MPQ.part"));

  auto done = download({listed("Data/Patch-Small.MPQ", kSmall)});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->saved_files_location, std::nullopt);
  EXPECT_EQ(read_text(game() / "Data/Patch-Small.MPQ"), kSmall);
}

TEST_F(DownloadUpdatesTest, ARepairDownloadUsesTheSignedListsSpellingOfAPath) {
  auto done = download({listed("DATA/patch-small.mpq", kSmall)});
  ASSERT_TRUE(done) << done.error();
  // The names are read from the folder because, where the file system ignores letter case, an
  // existence test would pass for either spelling. Searching for atch finds the file whether its
  // name begins with P or p.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game() / "Data")) {
    const std::string name = path_text(entry.path().filename());
    if (name.find("atch") != std::string::npos) names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Patch-Small.MPQ"});
  EXPECT_EQ(read_text(game() / "Data/Patch-Small.MPQ"), kSmall);
  // The request to the service has to carry the list's spelling too, and the single element shows
  // that the file was asked for once.
  const json seen = service_->requests();
  std::vector<std::string> fetched;
  for (const auto& request : seen["ranges"]) fetched.push_back(request["path"]);
  EXPECT_EQ(fetched, std::vector<std::string>{"/launcher/updates/Data/Patch-Small.MPQ"}) << seen.dump();
}

TEST_F(DownloadUpdatesTest, AnUpdateDownloadNeedsTheStoredPlanOfTheSameSelection) {
  const std::vector<FileToDownload> files = {listed("Data/Patch-Small.MPQ", kSmall)};
  auto none = download(files, "2.0.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Click Check Updates before downloading an update.");

  // Stands in for an update check: folder, version and files are those the later download asks
  // for. Its hosted list stays empty, which does not keep the plan from being downloaded.
  PendingUpdate plan;
  plan.folder_key = normalize_folder_key(game());
  plan.version = "2.0.0";
  plan.locale = "enUS";
  plan.files_to_download = files;
  ASSERT_TRUE(store_pending_update((*app_)->pending_game_update, plan));
  // Each variant departs from the plan in one point: the version, an empty selection, or the
  // source. A refusal must leave the plan stored, since the download after the loop still relies
  // on it.
  for (const auto& [version, requested] : std::vector<std::pair<std::string, std::vector<FileToDownload>>>{
           {"2.0.1", files}, {"2.0.0", {}}, {"2.0.0", {listed("Data/Patch-Small.MPQ", kSmall, "game-files")}}}) {
    auto changed = download(requested, version);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "The update selection changed. Click Check Updates and try again.");
  }
  EXPECT_FALSE(fs::exists(game() / "Data/Patch-Small.MPQ"));

  auto done = download(files, "2.0.0");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(game() / "Data/Patch-Small.MPQ"), kSmall);
  // A completed download uses up its plan, so the same request made again is answered as if no
  // check had taken place.
  EXPECT_FALSE(copy_pending_update((*app_)->pending_game_update)->has_value());
  auto again = download(files, "2.0.0");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Click Check Updates before downloading an update.");
}

// A plan is downloaded through the paths its own signed list parsed; one whose list does not
// hold its entries, or holds them with a hash no download can be checked against, is downloaded
// and refused as listed, entry by entry.
TEST_F(DownloadUpdatesTest, AnUpdatePlanIsDownloadedAsListedWhateverItsStoredListHolds) {
  const FileToDownload small = listed("Data/Patch-Small.MPQ", kSmall);
  FileToDownload unhashed = small;
  // List and plan both carry this text, so the refusal comes from the hash check and not from a
  // difference between the two.
  unhashed.hash = "not a digest";
  struct Case {
    std::string name;
    FileToDownload file;
    bool list_holds_it;
    std::string refusal;
  };
  const Case cases[] = {
      {"held", small, true, ""},
      {"not held", small, false, ""},
      {"unhashed", unhashed, true, "Missing or invalid SHA-256 hash for Data/Patch-Small.MPQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file saved by the turn before would hide a download that did nothing. Removing a file that
    // is not there is no error, which covers the first turn.
    fs::remove(game() / "Data/Patch-Small.MPQ");
    PendingUpdate plan;
    plan.folder_key = normalize_folder_key(game());
    plan.version = "2.0.0";
    plan.locale = "enUS";
    if (c.list_holds_it) plan.hosted_list.updates = {testing::hosted_entry(c.file.path, c.file.size, c.file.hash)};
    plan.files_to_download = {c.file};
    // Stored anew in each turn, because a successful download uses the plan up.
    ASSERT_TRUE(store_pending_update((*app_)->pending_game_update, plan));
    auto done = download({c.file}, "2.0.0");
    if (c.refusal.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(read_text(game() / "Data/Patch-Small.MPQ"), kSmall);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, c.refusal);
      EXPECT_FALSE(fs::exists(game() / "Data/Patch-Small.MPQ"));
    }
  }
}

TEST_F(DownloadUpdatesTest, AHostedWorkingNameOfTheLauncherIsRefusedBeforeAnyByteIsWritten) {
  struct Case {
    std::string twin;
    std::string verb;
  };
  // A download is collected under the file's name with .part added, a copy under the dotted clone
  // name. The third name differs from the first in letter case only and must clash as well, while
  // the message still quotes it as listed.
  const Case cases[] = {{"Data/Patch-Twin.MPQ.part", "downloads"},
                        {"Data/.Patch-Twin.MPQ.velmoran-clone.part", "copies"},
                        {"Data/PATCH-TWIN.mpq.Part", "downloads"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twin);
    // Ends with each turn of the loop, so the next list no longer holds the former twin.
    ExtraHostedFiles hosted(service_, {{"launcher/updates/Data/Patch-Twin.MPQ", kTwin},
                                       {"launcher/updates/" + c.twin, kTwinPart}});
    ASSERT_TRUE(hosted.reloaded());
    const fs::path installed = game() / utf8_path(c.twin);
    // An installed file already has the clashing name. A download that went ahead would write over
    // it, so its content is read back after both refusals.
    write_text(installed, kTwinPart);
    const std::vector<FileToDownload> files = {listed("Data/Patch-Twin.MPQ", kTwin)};
    const std::string refusal = "The update server lists both Data/Patch-Twin.MPQ and " + c.twin +
                                ", but the launcher " + c.verb + " Data/Patch-Twin.MPQ into " + c.twin +
                                " before it puts it in place; the update service must rename one of them before "
                                "these files can be installed.";

    // A repair's list, held against the current signed list.
    auto repair = download(files);
    ASSERT_FALSE(repair);
    EXPECT_EQ(repair.error().message, refusal);

    // An update's stored plan, whose signed list hosts both names.
    PendingUpdate plan;
    plan.folder_key = normalize_folder_key(game());
    plan.version = "2.0.0";
    plan.locale = "enUS";
    // Both names are in the list but only the first is to be downloaded: the clash is found
    // against everything hosted, not just within the selection.
    plan.hosted_list.updates = {testing::hosted_entry("Data/Patch-Twin.MPQ", kTwin.size(), sha256_hex(kTwin)),
                                testing::hosted_entry(c.twin, kTwinPart.size(), sha256_hex(kTwinPart))};
    plan.files_to_download = files;
    ASSERT_TRUE(store_pending_update((*app_)->pending_game_update, plan));
    auto update = download(files, "2.0.0");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, refusal);

    EXPECT_EQ(read_text(installed), kTwinPart);
    EXPECT_FALSE(fs::exists(game() / "Data/Patch-Twin.MPQ"));
    // In the first case this name is the installed twin itself, which has to stay; in the others
    // no part file may have appeared.
    if (c.twin != "Data/Patch-Twin.MPQ.part") {
      EXPECT_FALSE(fs::exists(game() / "Data/Patch-Twin.MPQ.part"));
    }
    // No hosted file was asked for.
    EXPECT_TRUE(service_->requests()["ranges"].empty()) << service_->requests().dump();
    fs::remove(installed);
  }
}

TEST_F(DownloadUpdatesTest, AHarnessKilledMidDownloadResumesFromItsPartFile) {
  const fs::path part = game() / "Data/Patch-Big.MPQ.part";
  // The outer args holds the command's parameters, one of which is itself called args. The same
  // call is sent in both runs, so the second can carry on from the part file of the first.
  const json call = {{"id", 1},
                     {"command", "download_updates"},
                     {"args", {{"args", {{"filesToDownload", json::array({json{{"path", "Data/Patch-Big.MPQ"},
                                                                                 {"source", "updates"},
                                                                                 {"size", kBig.size()},
                                                                                 {"hash", sha256_hex(kBig)}}})}}},
                               {"operationId", "kill-test"}}}};
  // This is the data folder in which SetUp stored the game directory, so the harness finds the
  // game without a configuring call.
  testing::InvokeOptions options{.data_dir = data_dir(), .env = harness_env()};
  // The first 1 MiB arrives, then the service holds the rest back: the kill lands mid-file.
  ASSERT_EQ(service_->control("fault", {{"kind", "stall"}, {"afterBytes", 1 << 20}, {"times", 1}, {"path", "/launcher/updates/Data/Patch-Big.MPQ"}}), 200);
  // The callback sees the output line by line, and returning true has the harness killed. It waits
  // for the downloading phase and then for the bytes on disk, since the event alone does not show
  // how much has been written.
  auto killed = testing::run_invoke_streaming({call}, options, [&](const nlohmann::ordered_json& line) {
    if (!line.contains("event") || line["event"] != "transfer-phase" || line["payload"]["phase"] != "downloading") {
      return false;
    }
    testing::eventually([&] {
      // On failure file_size returns the largest possible value, so without the error test a part
      // file that does not exist yet would pass as big enough.
      std::error_code error;
      const auto size = fs::file_size(part, error);
      return !error && size >= (1u << 20);
    });
    return true;
  });
  // An exit code of -1 and a null answer show that the run was cut off before the command could
  // finish.
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_TRUE(killed.answer(1).is_null());
  std::error_code error;
  // Exactly 1048576 bytes: all that the service sent before it stalled had reached the part file
  // when the kill came.
  ASSERT_EQ(fs::file_size(part, error), 1u << 20) << error.message() << "\n" << killed.stderr_text;
  EXPECT_FALSE(fs::exists(game() / "Data/Patch-Big.MPQ"));

  ASSERT_EQ(service_->control("reset"), 200);
  auto resumed = testing::run_invoke({call}, options);
  ASSERT_EQ(resumed.answer(1), (nlohmann::ordered_json{{"id", 1}, {"ok", {{"savedFilesLocation", nullptr}}}}))
      << resumed.stderr_text;
  // Comparing digests keeps a failure readable, as comparing the texts would print more than 3 MiB
  // for each side.
  EXPECT_EQ(sha256_hex(read_text(game() / "Data/Patch-Big.MPQ")), sha256_hex(kBig));
  EXPECT_FALSE(fs::exists(part));
  std::vector<json> ranges;
  const json seen = service_->requests();
  for (const auto& request : seen["ranges"]) {
    if (request["path"] == "/launcher/updates/Data/Patch-Big.MPQ") ranges.push_back(request["range"]);
  }
  // A single request that starts at byte 1048576, the size of the part file, proves that the first
  // MiB was kept and not fetched again.
  EXPECT_EQ(ranges, std::vector<json>{"bytes=1048576-"});
}

}  // namespace
}  // namespace velmoran
