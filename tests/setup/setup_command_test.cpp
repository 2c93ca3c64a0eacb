#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "app/launcher_settings.hpp"
#include "game_folder/path_keys.hpp"
#include "records/records_json.hpp"
#include "setup/client_setup.hpp"
#include "setup/setup_journal.hpp"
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
    DownloadTimings timings;
    timings.stall_limit = testing::hang_bound();
    timings.retry_wait = std::chrono::milliseconds(10);
    timings.publish_wait = std::chrono::milliseconds(10);
    hooked = testing::make_hooked_app(scratch / "data", service->settings(), timings);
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
  std::unique_ptr<testing::HookedApp> hooked;
};

TEST_F(SetupCommandTest, ACancelledCloneContinuesWithOnlyTheRest) {
  const fs::path source = scratch / "WoW";
  testing::copy_stand_in_client(scratch / "service", source);
  const fs::path destination = scratch / "Copy";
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
  // File case in the client's own folder, which the game takes for the listed file; and a second
  // folder beside the client's own, which it never shows: that file is downloaded instead.
  const std::vector<std::pair<std::string, std::string>> renamed = {
      {"Data/expansion1.MPQ", "Data/EXPANSION1.mpq"},
      {"Data/enUS/Patch-enUS-Velmoran-1.MPQ", "Data/ENUS/Patch-enUS-Velmoran-1.MPQ"},
      {"Data/Patch-Velmoran-1.MPQ", "data/patch-velmoran-1.mpq"}};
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

}  // namespace
}  // namespace velmoran
