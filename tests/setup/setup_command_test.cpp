#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "app/launcher_settings.hpp"
#include "base/ascii_case.hpp"
#include "game_folder/game_folder_commands.hpp"
#include "game_update/repair_check.hpp"
#include "game_folder/path_keys.hpp"
#include "records/records_json.hpp"
#include "setup/client_setup.hpp"
#include "setup/setup_commands.hpp"
#include "setup/setup_journal.hpp"
#include "verification/verification_cache.hpp"
#include "setup_test_support.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class SetupCommandTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::ServiceProcess>(scratch / "service");
    ASSERT_TRUE(service->started());
    // The stall limit is the hang bound: a stall is cut short only by moving the clock.
    timings.stall_limit = testing::hang_bound();
    timings.retry_wait = std::chrono::milliseconds(10);
    timings.publish_wait = std::chrono::milliseconds(10);
    hooked = testing::make_hooked_app(scratch / "data", service->settings(), timings);
  }

  // For a test that stops the clone at a chosen file: every file is told.
  void tell_every_file() {
    hooked = testing::make_hooked_app(scratch / "data", service->settings(), timings, testing::kEveryFileTold);
  }

  std::vector<std::string> part_files(const fs::path& folder) const {
    std::vector<std::string> parts;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".part")) parts.push_back(entry.path().string());
    }
    return parts;
  }

  std::optional<std::string> stored_folder() {
    auto settings = read_launcher_settings(*hooked->app);
    return settings ? settings->game_directory : std::nullopt;
  }

  std::unique_ptr<testing::ServiceProcess> service;
  DownloadTimings timings;
  std::unique_ptr<testing::HookedApp> hooked;
};

TEST_F(SetupCommandTest, ACancelledCloneContinuesWithOnlyTheRest) {
  const fs::path source = scratch / "WoW";
  testing::copy_stand_in_client(scratch / "service", source);
  const fs::path destination = scratch / "Copy";
  tell_every_file();
  // Stopped while the fourth file is being saved: three are recorded.
  std::atomic<int> saving{0};
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    if (event.name == "operation-progress" && event.payload["phase"] == "saving-copy" && ++saving == 7) {
      hooked->app->cancel_flag.set(true);
    }
  };
  auto stopped = prepare_game_directory(*hooked->app, "clone", source.string(), destination.string(), std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Operation cancelled");
  auto journal = decode_setup_journal(testing::read_text(destination / kSetupJournalName));
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->completed.size(), 3u);
  EXPECT_TRUE(part_files(destination).empty());
  EXPECT_EQ(stored_folder(), std::nullopt);

  hooked->events.on_event = nullptr;
  const std::size_t before = hooked->events.events().size();
  auto finished = prepare_game_directory(*hooked->app, "clone", source.string(), destination.string(), std::nullopt);
  ASSERT_TRUE(finished) << finished.error();
  const auto events = hooked->events.events();
  bool copying = false;
  std::uint64_t listed = 0;
  std::uint64_t copied = 0;
  for (std::size_t i = before; i < events.size(); ++i) {
    if (events[i].name == "setup-phase") copying = events[i].payload["phase"] == "copying";
    if (events[i].name != "download-progress") continue;
    (copying ? copied : listed) = events[i].payload["totalFiles"];
  }
  EXPECT_EQ(copied, listed - 3);
  EXPECT_FALSE(fs::exists(destination / kSetupJournalName));
  EXPECT_EQ(finished->game_directory, fs::canonical(destination).string());
  EXPECT_TRUE(part_files(destination).empty());
}

TEST_F(SetupCommandTest, AStalledNewClientDownloadIsResumedWithARange) {
  const std::string stalled = "/launcher/game-files/Data/expansion4.MPQ";
  ASSERT_EQ(service->control("fault", {{"kind", "stall"}, {"path", stalled}, {"times", 1}, {"afterBytes", 1048576}}),
            200);
  const fs::path location = scratch / "Games";
  fs::create_directories(location);
  auto preparing = std::async(std::launch::async, [&] {
    return prepare_game_directory(*hooked->app, "new", location.string(), "", std::nullopt);
  });
  // Once the first MiB is in the part file the download waits for the stalled rest; a few looks
  // at the clock later that wait's deadline is set, and the clock moves past it.
  ASSERT_TRUE(testing::eventually([&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(location, error), end; !error && it != end; it.increment(error)) {
      std::error_code size_error;
      if (it->path().filename() == "expansion4.MPQ.part" && fs::file_size(it->path(), size_error) == 1048576) {
        return true;
      }
    }
    return preparing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  const auto looked = hooked->clock->looks();
  ASSERT_TRUE(testing::eventually([&] { return hooked->clock->looks() >= looked + 5; }));
  hooked->clock->advance(testing::hang_bound() + std::chrono::seconds(1));
  auto finished = preparing.get();
  ASSERT_TRUE(finished) << finished.error();
  const fs::path client = location / "English Client - MoP 5.4.8 (18414)";
  EXPECT_EQ(finished->game_directory, fs::canonical(client).string());
  EXPECT_FALSE(fs::exists(client / kSetupJournalName));
  EXPECT_TRUE(part_files(client).empty());
  const Json requests = service->requests();
  std::vector<std::string> ranges;
  for (const auto& request : requests["ranges"]) {
    if (request["path"] == stalled && request["range"].is_string()) ranges.push_back(request["range"]);
  }
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=1048576-"});
  const auto hosted = testing::read_text(scratch / "service" / "launcher" / "game-files" / "Data" / "expansion4.MPQ");
  EXPECT_EQ(testing::read_text(client / "Data" / "expansion4.MPQ"), hosted);
}

TEST_F(SetupCommandTest, ACloneCopiesAFileUnderAnotherLetterCaseToItsListedSpellingAlone) {
  const fs::path source = scratch / "WoW";
  testing::copy_stand_in_client(scratch / "service", source);
  // File case in the client's own folders, which the game takes for the listed file. (A second
  // folder beside the client's own is refused: AClientFolderUnderTwoSpellingsIsRefusedByEverySetupCommand.)
  const std::vector<std::pair<std::string, std::string>> renamed = {
      {"Data/expansion1.MPQ", "Data/EXPANSION1.mpq"},
      {"Data/enUS/Patch-enUS-Velmoran-1.MPQ", "Data/enUS/PATCH-ENUS-velmoran-1.mpq"}};
  for (const auto& [listed, lies] : renamed) {
    fs::create_directories((source / lies).parent_path());
    fs::rename(source / listed, source / lies);
  }
  const fs::path destination = scratch / "Copy";
  auto finished = prepare_game_directory(*hooked->app, "clone", source.string(), destination.string(), std::nullopt);
  ASSERT_TRUE(finished) << finished.error();

  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    found.push_back(entry.path().lexically_relative(destination).generic_string());
  }
  for (const auto& [listed, lies] : renamed) {
    EXPECT_EQ(testing::read_text(destination / listed), testing::read_text(source / lies)) << listed;
    const std::string key = relative_path_key_text(listed);
    const auto copies =
        std::count_if(found.begin(), found.end(), [&](const std::string& f) { return relative_path_key_text(f) == key; });
    EXPECT_EQ(copies, 1) << listed;
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), "data"), 0);
  EXPECT_EQ(std::count(found.begin(), found.end(), "Data/ENUS"), 0);
  // The copy in the client's own folder was complete and was not downloaded.
  const auto requests = service->requests();
  for (const auto& request : requests["ranges"]) {
    const std::string path = request["path"];
    EXPECT_EQ(path.find("expansion1"), std::string::npos) << path;
  }
}

TEST_F(SetupCommandTest, AHostedWorkingNameOfTheLauncherIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string mode;
    std::string twin;
    std::string verb;
  };
  // The clone's own part file for Data/Patch-Velmoran-1.MPQ, and the download's one.
  const Case cases[] = {{"clone", "Data/.Patch-Velmoran-1.MPQ.velmoran-clone.part", "copies"},
                        {"existing", "Data/Patch-Velmoran-1.MPQ.part", "downloads"},
                        {"new", "data/patch-velmoran-1.mpq.PART", "downloads"}};
  const fs::path updates = scratch / "service" / "launcher" / "updates";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path client = scratch / ("WoW-" + c.mode);
    testing::copy_stand_in_client(scratch / "service", client);
    testing::write_text(updates / c.twin, std::string(70000, 't'));
    ASSERT_EQ(service->control("reload"), 200);
    testing::write_text(client / c.twin, std::string(70000, 't'));
    const fs::path target = c.mode == "clone" ? scratch / ("Copy-" + c.mode)
                            : c.mode == "new" ? client / "English Client - MoP 5.4.8 (18414)"
                                              : client;
    const std::string before = testing::read_text(client / "Data" / "Patch-Velmoran-1.MPQ");

    auto refused = prepare_game_directory(*hooked->app, c.mode, client.string(),
                                          c.mode == "clone" ? target.string() : "", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The update server lists both Data/Patch-Velmoran-1.MPQ and " + c.twin + ", but the launcher " + c.verb +
                  " Data/Patch-Velmoran-1.MPQ into " + c.twin +
                  " before it puts it in place; the update service must rename one of them before these files can "
                  "be installed.");
    if (c.mode != "existing") {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(testing::read_text(client / c.twin), std::string(70000, 't'));
    EXPECT_EQ(testing::read_text(client / "Data" / "Patch-Velmoran-1.MPQ"), before);
    EXPECT_EQ(part_files(client).size(), c.twin.ends_with(".part") ? 1u : 0u);
    EXPECT_EQ(stored_folder(), std::nullopt);
    EXPECT_TRUE(service->requests()["ranges"].empty()) << service->requests().dump();
    fs::remove(updates / c.twin);
  }
}

// A client folder under two spellings (Data/ENUS beside Data/enUS, data beside Data) is one folder
// to the game, which sees the files of only one of them. Every setup command refuses it with the
// sentence the status and the repairs give, before it lists, moves, copies or fetches anything.
TEST_F(SetupCommandTest, AClientFolderUnderTwoSpellingsIsRefusedByEverySetupCommand) {
  fs::create_directories(scratch / "Probe");
  if (fs::exists(scratch / "probe")) GTEST_SKIP() << "the scratch folder ignores letter case";
  struct Twin {
    std::string folder;
    std::string sentence;
  };
  const std::string takes_for_one =
      ", which the game takes for one folder; move the files of one into the other and remove the empty one.";
  const Twin twins[] = {{"Data/ENUS", "The game folder holds both Data/enUS and Data/ENUS" + takes_for_one},
                        {"data", "The game folder holds both Data and data" + takes_for_one}};
  App& app = *hooked->app;
  struct Command {
    std::string name;
    std::function<Status(const fs::path& client, const fs::path& copy)> run;
  };
  const auto status_of = [](const auto& result) -> Status {
    if (!result) return fail(result.error());
    return {};
  };
  const Command commands[] = {
      {"inspect_setup_directory",
       [&](const fs::path& client, const fs::path&) {
         return status_of(inspect_setup_directory(app, client.string(), std::nullopt));
       }},
      {"resolve_setup_extras",
       [&](const fs::path& client, const fs::path&) {
         return status_of(resolve_setup_extras(app, client.string(), "move", std::nullopt));
       }},
      {"repair_setup_stock",
       [&](const fs::path& client, const fs::path&) {
         return status_of(repair_setup_stock(app, client.string(), std::nullopt));
       }},
      {"prepare existing",
       [&](const fs::path& client, const fs::path&) {
         return status_of(prepare_game_directory(app, "existing", client.string(), "", std::nullopt));
       }},
      {"prepare clone",
       [&](const fs::path& client, const fs::path& copy) {
         return status_of(prepare_game_directory(app, "clone", client.string(), copy.string(), std::nullopt));
       }},
      // The new client's own folder, left by an earlier run, where the twin lies.
      {"prepare new",
       [&](const fs::path& client, const fs::path&) {
         return status_of(prepare_game_directory(app, "new", client.parent_path().string(), "", std::nullopt));
       }},
  };
  for (const Twin& twin : twins) {
    for (const Command& command : commands) {
      SCOPED_TRACE(twin.folder + " " + command.name);
      const std::string stem = command.name + "-" + twin.folder.substr(twin.folder.size() - 4);
      const bool fresh = command.name == "prepare new";
      const fs::path client = fresh ? scratch / ("Games-" + stem) / "English Client - MoP 5.4.8 (18414)"
                                    : scratch / ("WoW-" + stem);
      testing::copy_stand_in_client(scratch / "service", client);
      if (fresh) {
        ASSERT_TRUE(save_setup_journal(client, new_setup_journal("new", std::nullopt)));
      }
      // What the twin holds: a file a scan would list as extra, and a stock file's second copy.
      testing::write_text(client / twin.folder / "Patch-Extra.MPQ", "extra");
      testing::write_text(client / twin.folder / "locale-enUS.MPQ", "another copy");
      const fs::path copy = scratch / ("Copy-" + stem);
      const auto before = testing::tree_digests(client);
      const std::size_t requests = service->requests()["ranges"].size();

      const Status refused = command.run(client, copy);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, twin.sentence);
      EXPECT_EQ(testing::tree_digests(client), before);
      EXPECT_FALSE(fs::exists(copy));
      EXPECT_EQ(service->requests()["ranges"].size(), requests);
      EXPECT_EQ(stored_folder(), std::nullopt);
    }
  }
}

// The entries directly in `folder` whose names equal `name` ignoring letter case.
std::vector<std::string> spellings_of(const fs::path& folder, std::string_view name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string own = entry.path().filename().string();
    if (equals_ignoring_ascii_case(own, name)) found.push_back(own);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A hosted update listed under another spelling of a stock file's folder is that folder's file:
// every option that fills a folder ends with one data folder holding the file once, with the
// update's bytes, and the folder is a client by the launcher's own checks afterwards.
TEST_F(SetupCommandTest, AnUpdateListedUnderAnotherSpellingEndsInTheOneDataFolder) {
  struct Case {
    std::string update;
    std::string stock;
  };
  const Case cases[] = {{"data/expansion4.mpq", "Data/expansion4.MPQ"}, {"data/Expansion1.mpq", "Data/expansion1.MPQ"}};
  const fs::path updates = scratch / "service" / "launcher" / "updates";
  for (const Case& c : cases) {
    for (const std::string mode : {"new", "clone"}) {
      SCOPED_TRACE(c.update + " " + mode);
      const std::string stem = mode + "-" + fs::path(c.update).stem().string();
      // The player's client before the update, the update laid over it where its file lies.
      const fs::path source = scratch / ("WoW-" + stem);
      testing::copy_stand_in_client(scratch / "service", source);
      const std::string bytes(90000 + c.update.size(), 'u');
      testing::write_text(updates / c.update, bytes);
      ASSERT_EQ(service->control("reload"), 200);
      testing::write_text(source / c.stock, bytes);

      const fs::path location = scratch / ("Games-" + stem);
      fs::create_directories(location);
      const fs::path target = mode == "new" ? location / "English Client - MoP 5.4.8 (18414)" : location / "Copy";
      auto finished = mode == "new"
                          ? prepare_game_directory(*hooked->app, mode, location.string(), "", std::nullopt)
                          : prepare_game_directory(*hooked->app, mode, source.string(), target.string(), std::nullopt);
      ASSERT_TRUE(finished) << finished.error();

      EXPECT_EQ(spellings_of(target, "data"), std::vector<std::string>{"Data"});
      const auto files = spellings_of(target / "Data", fs::path(c.update).filename().string());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(testing::read_text(target / "Data" / files[0]) == bytes) << "not the update's bytes";
      auto status = get_game_directory_status(*hooked->app, stock_sizes_on_record(*hooked->app));
      ASSERT_TRUE(status) << status.error();
      EXPECT_TRUE(status->has_client_structure) << status->message;
      EXPECT_TRUE(status->has_game_executable) << status->message;
      auto checked = repair_check(*hooked->app, "quick", true, std::nullopt);
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_TRUE(checked->files_to_download.empty());
      // The folder the update's own spelling made goes too: the next copy of the client would
      // otherwise hold it beside Data.
      fs::remove(updates / c.update);
      fs::remove((updates / c.update).parent_path());
      ASSERT_EQ(service->control("reload"), 200);
    }
  }
}

// An interrupted setup whose folder holds its data folder under another spelling continues in
// that folder: no second one is made beside it.
TEST_F(SetupCommandTest, AnInterruptedTargetsDataFolderIsKeptUnderItsOwnSpelling) {
  for (const std::string mode : {"new", "clone"}) {
    SCOPED_TRACE(mode);
    const fs::path source = scratch / ("WoW-" + mode);
    testing::copy_stand_in_client(scratch / "service", source);
    const fs::path location = scratch / ("Games-" + mode);
    const fs::path target = mode == "new" ? location / "English Client - MoP 5.4.8 (18414)" : location / "Copy";
    fs::create_directories(target / "data" / "enus");
    std::optional<std::string> source_key;
    if (mode == "clone") {
      auto key = canonical_folder_key(source);
      ASSERT_TRUE(key) << key.error();
      source_key = *key;
    }
    ASSERT_TRUE(save_setup_journal(target, new_setup_journal(mode, source_key)));

    auto finished = mode == "new"
                        ? prepare_game_directory(*hooked->app, mode, location.string(), "", std::nullopt)
                        : prepare_game_directory(*hooked->app, mode, source.string(), target.string(), std::nullopt);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(spellings_of(target, "data"), std::vector<std::string>{"data"});
    EXPECT_EQ(spellings_of(target / "data", "enUS"), std::vector<std::string>{"enus"});
    EXPECT_TRUE(testing::read_text(target / "data" / "expansion4.MPQ") == testing::read_text(source / "Data" / "expansion4.MPQ"))
        << "not the stock file's bytes";
    EXPECT_FALSE(fs::exists(target / kSetupJournalName));
    auto status = get_game_directory_status(*hooked->app, stock_sizes_on_record(*hooked->app));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->has_client_structure) << status->message;
  }
}

// A link put in place of the target's data folder after the target was checked, just before
// its folders are made, is refused where it lies: nothing is made behind it, nor beside it.
TEST_F(SetupCommandTest, ALinkSwappedInForTheDataFolderGetsNothingMadeBehindIt) {
  const fs::path source = scratch / "WoW";
  testing::copy_stand_in_client(scratch / "service", source);
  for (const std::string mode : {"new", "clone"}) {
    for (const std::string link_name : {"Data", "data"}) {
      SCOPED_TRACE(mode + " " + link_name);
      const fs::path location = scratch / ("Games-" + mode + "-" + link_name);
      fs::create_directories(location);
      const fs::path target = mode == "new" ? location / "English Client - MoP 5.4.8 (18414)" : location / "Copy";
      const fs::path outside = scratch / ("outside-" + mode + "-" + link_name);
      fs::create_directories(outside);
      bool swapped = false;
      // The setup's own space check of the target comes right before its folders are made.
      hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
        if (!swapped && event.name == "operation-progress" && event.payload["phase"] == "preparing" &&
            event.payload["currentFilePath"] == target.string()) {
          swapped = true;
          fs::create_directories(target);
          fs::create_directory_symlink(outside, target / link_name);
        }
      };
      auto refused = mode == "new"
                         ? prepare_game_directory(*hooked->app, mode, location.string(), "", std::nullopt)
                         : prepare_game_directory(*hooked->app, mode, source.string(), target.string(), std::nullopt);
      hooked->events.on_event = nullptr;
      ASSERT_TRUE(swapped);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "This destination contains a linked or redirected path: " +
                                             (target / link_name).string() +
                                             ". Choose a folder without directory links.");
      EXPECT_TRUE(fs::is_empty(outside));
      EXPECT_EQ(spellings_of(target, "data"), std::vector<std::string>{link_name});
      EXPECT_EQ(stored_folder(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace velmoran
