#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/ascii_case.hpp"
#include "setup_test_support.hpp"
#include "support/invoke_runner.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"
#include "verification/fingerprint.hpp"
#include "verification/verification_cache.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using testing::call;

class SetupHarness : public testing::ScratchTest {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::ServiceProcess>(scratch / "service");
    ASSERT_TRUE(service->started());
    env = service->harness_env();
  }

  testing::InvokeRun run(const std::vector<Json>& calls) {
    testing::InvokeOptions options;
    options.data_dir = scratch / "data";
    options.env = env;
    auto result = testing::run_invoke(calls, options);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    return result;
  }

  // A player's copy of the service's own client.
  fs::path client(std::string_view name) {
    const fs::path folder = scratch / name;
    testing::copy_stand_in_client(scratch / "service", folder);
    return folder;
  }

  std::unique_ptr<testing::ServiceProcess> service;
  std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(SetupHarness, InspectionOfACopyOfTheHostedClient) {
  const fs::path folder = client("WoW");
  testing::write_text(folder / "evil.dll", "x");
  auto result = run({call(1, "inspect_setup_directory", {{"gameDirectory", "  " + folder.string() + " "}})});
  auto missing = run({call(2, "inspect_setup_directory", {{"gameDirectory", (scratch / "none").string()}})});
  auto file = run({call(3, "inspect_setup_directory", {{"gameDirectory", (folder / "evil.dll").string()}})});
  const Json inspection = result.answer(1)["ok"];
  EXPECT_EQ(inspection["locale"], "enUS");
  EXPECT_EQ(inspection["cloneDestination"], (scratch / "English Client - MoP 5.4.8 (18414)").string());
  EXPECT_EQ(inspection["extraFiles"], Json::array({"evil.dll"}));
  EXPECT_EQ(inspection["repairFiles"], Json::array());
  EXPECT_EQ(inspection["unavailableFiles"], Json::array());
  EXPECT_EQ(missing.answer(2)["error"], "Folder does not exist: " + (scratch / "none").string());
  EXPECT_EQ(file.answer(3)["error"], "The destination is a file, not a folder: " + (folder / "evil.dll").string());
  EXPECT_TRUE(result.events("operation-progress").empty());
}

// Every client the launcher downloads lies in the folder its clone suggestion is named after: a
// clone of one goes to the first free name beside it, and the clone of that to the next.
TEST_F(SetupHarness, ACloneOfTheLaunchersOwnClientGoesWhereTheInspectionSuggests) {
  const fs::path source = client("English Client - MoP 5.4.8 (18414)");
  const auto source_before = testing::tree_digests(source);
  const fs::path second = scratch / "English Client - MoP 5.4.8 (18414) (2)";
  for (const auto& [from, suggested] : {std::pair{source, second},
                                        std::pair{second, scratch / "English Client - MoP 5.4.8 (18414) (3)"}}) {
    SCOPED_TRACE(from.string());
    auto inspected = run({call(1, "inspect_setup_directory", {{"gameDirectory", from.string()}})});
    const Json inspection = inspected.answer(1)["ok"];
    ASSERT_EQ(inspection["cloneDestination"], suggested.string()) << inspected.answer(1).dump();
    auto cloned = run({call(2, "prepare_game_directory", {{"mode", "clone"},
                                                          {"gameDirectory", from.string()},
                                                          {"cloneDestination", inspection["cloneDestination"]}})});
    ASSERT_TRUE(cloned.answer(2).contains("ok")) << cloned.answer(2).dump();
    EXPECT_EQ(testing::tree_digests(suggested), source_before);
  }
  EXPECT_EQ(testing::tree_digests(source), source_before);
}

// Beside a client in a folder the launcher may enter but not list, each name the suggestion
// could take is looked up by itself: the suggestion is never the source, nor a folder that holds
// something, and the clone goes there. The harness runs as an unprivileged user that owns the
// folders, so the modes bite (0311: it may make folders there, 0111: it may not).
TEST_F(SetupHarness, ACloneSuggestionBesideAClientInAFolderThatCannotBeListed) {
  const std::string own = "English Client - MoP 5.4.8 (18414)";
  struct Case {
    const char* name;
    fs::perms mode;
    std::string source;
    void (*beside)(const fs::path& parent);
    std::string suggested;
    // Whether the clone can be made there: in a folder that cannot be written only into an
    // empty folder that is there already.
    bool clones;
  };
  const fs::perms wx = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const fs::perms x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const Case cases[] = {
      {"0311, the source bears the name", wx, own, [](const fs::path&) {}, own + " (2)", true},
      {"0311, another name", wx, "WoW", [](const fs::path&) {}, own, true},
      {"0311, (2) holds a file", wx, own,
       [](const fs::path& parent) { testing::write_text(parent / "English Client - MoP 5.4.8 (18414) (2)" / "a", "a"); },
       own + " (3)", true},
      {"0311, a file named (2)", wx, own,
       [](const fs::path& parent) { testing::write_text(parent / "English Client - MoP 5.4.8 (18414) (2)", "x"); },
       own + " (3)", true},
      {"0311, (2) a folder that cannot be looked into", wx, own,
       [](const fs::path& parent) {
         fs::create_directories(parent / "English Client - MoP 5.4.8 (18414) (2)" / "Data");
         fs::permissions(parent / "English Client - MoP 5.4.8 (18414) (2)", fs::perms::none);
       },
       own + " (3)", true},
      {"0111, (2) an empty folder", x, own,
       [](const fs::path& parent) { fs::create_directories(parent / "English Client - MoP 5.4.8 (18414) (2)"); },
       own + " (2)", true},
      {"0111, nothing beside", x, own, [](const fs::path&) {}, own + " (2)", false},
  };
  testing::InvokeOptions options;
  options.data_dir = scratch / "data";
  options.env = env;
  options.unprivileged = true;
  fs::create_directories(*options.data_dir);
  testing::give_to_unprivileged_user(*options.data_dir);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = scratch / ("unlisted" + std::to_string(index++));
    const fs::path source = parent / c.source;
    testing::copy_stand_in_client(scratch / "service", source);
    const auto source_before = testing::tree_digests(source);
    c.beside(parent);
    testing::give_to_unprivileged_user(parent);
    fs::permissions(parent, c.mode);

    const fs::path suggested = parent / c.suggested;
    auto inspected = testing::run_invoke({call(1, "inspect_setup_directory", {{"gameDirectory", source.string()}})},
                                         options);
    EXPECT_EQ(inspected.exit_code, 0) << inspected.stderr_text;
    ASSERT_EQ(inspected.answer(1)["ok"]["cloneDestination"], suggested.string()) << inspected.answer(1).dump();
    if (c.clones) {
      auto cloned = testing::run_invoke({call(2, "prepare_game_directory", {{"mode", "clone"},
                                                                           {"gameDirectory", source.string()},
                                                                           {"cloneDestination", suggested.string()}})},
                                        options);
      EXPECT_EQ(cloned.exit_code, 0) << cloned.stderr_text;
      ASSERT_TRUE(cloned.answer(2).contains("ok")) << cloned.answer(2).dump();
      fs::permissions(parent, fs::perms::owner_all);
      EXPECT_EQ(testing::tree_digests(suggested), source_before);
    }
    fs::permissions(parent, fs::perms::owner_all);
    EXPECT_EQ(testing::tree_digests(source), source_before);
  }
}

TEST_F(SetupHarness, ExtraFilesAreResolvedOnlyInsideAClient) {
  const fs::path folder = client("WoW");
  testing::write_text(folder / "evil.dll", "x");
  testing::write_text(folder / "Data" / "extra.MPQ", "y");
  // Not a client: no Data folder, so nothing is touched there.
  const fs::path other = scratch / "Documents";
  testing::write_text(other / "keep.dll", "mine");
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"gameDirectory", other.string()}, {"action", "delete"}}, "Choose a 5.4.8 folder with a Data directory."},
      {{{"gameDirectory", folder.string()}, {"action", "Move"}}, "Choose Save extra files or Delete extra files."},
      {{{"gameDirectory", "WoW"}, {"action", "move"}}, "Choose an absolute game folder path."},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_EQ(run({call(1, "resolve_setup_extras", args)}).answer(1)["error"], message) << args.dump();
  }
  EXPECT_EQ(testing::read_text(other / "keep.dll"), "mine");
  EXPECT_TRUE(fs::exists(folder / "evil.dll"));
  auto result = run({call(4, "resolve_setup_extras", {{"gameDirectory", folder.string()}, {"action", "move"}})});
  const Json resolution = result.answer(4)["ok"];
  EXPECT_EQ(resolution["completedFiles"], Json::array({"Data/extra.MPQ", "evil.dll"}));
  EXPECT_EQ(resolution["remainingFiles"], Json::array());
  EXPECT_EQ(resolution["destination"], (folder / "_savedData").string());
  EXPECT_EQ(resolution["cancelled"], false);
  EXPECT_EQ(testing::read_text(folder / "_savedData" / "evil.dll"), "x");
  EXPECT_FALSE(fs::exists(folder / "evil.dll"));
  const std::string log = testing::read_text(scratch / "data" / "saved-data.log");
  EXPECT_NE(log.find("move extra files: completed 2; failed 0; remaining ; destination " +
                     (folder / "_savedData").string()),
            std::string::npos)
      << log;
}


// The relative paths of the part files of clones and downloads below a folder.
std::vector<std::string> part_files(const fs::path& folder) {
  std::vector<std::string> parts;
  if (!fs::exists(folder)) return parts;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".velmoran-clone.part") || name.ends_with(".part")) parts.push_back(entry.path().string());
  }
  return parts;
}

// How many files a clone has moved into place below a folder: every file but its hidden journal,
// part and temporary files.
std::size_t published_files(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) ++count;
  }
  return count;
}

std::string stored_game_directory(const fs::path& data_dir) {
  const auto settings = Json::parse(testing::read_text(data_dir / "launcher-settings.json"));
  return settings["gameDirectory"].is_string() ? settings["gameDirectory"].get<std::string>() : "";
}

TEST_F(SetupHarness, ExistingClientThroughALinkedParentIsAdoptedAndUpToDate) {
  client("Games/WoW");
  fs::create_directory_symlink(scratch / "Games", scratch / "Linked");
  const fs::path through_link = scratch / "Linked" / "WoW";
  auto result = run({call(1, "prepare_game_directory",
                          {{"mode", "existing"}, {"gameDirectory", through_link.string()}, {"cloneDestination", "x"}})});
  const std::string canonical = fs::canonical(through_link).string();
  ASSERT_EQ(result.answer(1)["ok"]["gameDirectory"], canonical) << result.answer(1).dump();
  EXPECT_EQ(stored_game_directory(scratch / "data"), canonical);
  std::vector<std::string> phases;
  for (const auto& event : result.events("setup-phase")) phases.push_back(event["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"verifying", "verifying"}));
  // The page's final step: the update check finds the installed update of that same folder.
  auto check = run({call(2, "check_for_updates")});
  EXPECT_EQ(check.answer(2)["ok"]["upToDate"], true) << check.answer(2).dump();
}

// A game folder the player gives as a link to it, or typed with "..", is the folder it names:
// every setup command works on that folder and answers with its real path, as the settings
// command stores it; the clone suggestion lies beside the real folder, with no ".." in it.
TEST_F(SetupHarness, AGameFolderGivenThroughALinkOrWithDotDotIsTheFolderItNames) {
  const std::string own = "English Client - MoP 5.4.8 (18414)";
  struct Case {
    const char* name;
    // How the player spells `real`, a folder below `base`; what the spelling needs is made here.
    fs::path (*spell)(const fs::path& base, const fs::path& real);
  };
  const Case cases[] = {
      {"the folder is a link to it",
       [](const fs::path& base, const fs::path& real) {
         const fs::path link = base / ("link to " + real.filename().string());
         fs::create_directory_symlink(real, link);
         return link;
       }},
      {"typed with ..",
       [](const fs::path&, const fs::path& real) {
         fs::create_directories(real.parent_path() / "x");
         return real.parent_path() / "x" / ".." / real.filename();
       }},
      // Read as it is typed: ".." takes away the name before it, not the folder the link leads to.
      {"a link, then ..",
       [](const fs::path& base, const fs::path& real) {
         fs::create_directories(base / "Far" / "Deep");
         const fs::path link = base / ("far link " + real.filename().string());
         fs::create_directory_symlink(base / "Far" / "Deep", link);
         return link / ".." / real.lexically_relative(base);
       }},
  };
  // A folder that is not there has no files.
  const auto digests_of = [](const fs::path& folder) {
    return fs::is_directory(folder) ? testing::tree_digests(folder) : std::vector<std::pair<std::string, std::string>>{};
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = scratch / ("case " + std::to_string(++index));
    const fs::path real = base / "Disk" / "WoW";
    testing::copy_stand_in_client(scratch / "service", real);
    const auto client_files = testing::tree_digests(real);
    testing::write_text(base / "Far" / "mine.txt", "mine");
    const fs::path game = c.spell(base, real);
    // A folder outside the client, the one a link leads to among them.
    const auto far_before = testing::tree_of(base / "Far");
    const std::string stock = "Data/enUS/speech-enUS.MPQ";

    auto inspected = run({call(1, "inspect_setup_directory", {{"gameDirectory", game.string()}})});
    const fs::path suggested = base / "Disk" / own;
    EXPECT_EQ(inspected.answer(1)["ok"]["cloneDestination"], suggested.string()) << inspected.answer(1).dump();

    testing::write_text(real / "evil.dll", "x");
    auto moved = run({call(2, "resolve_setup_extras", {{"gameDirectory", game.string()}, {"action", "move"}})});
    Json resolution = moved.answer(2)["ok"];
    EXPECT_EQ(resolution["completedFiles"], Json::array({"evil.dll"})) << moved.answer(2).dump();
    EXPECT_EQ(resolution["destination"], (real / "_savedData").string());
    EXPECT_EQ(testing::read_text(real / "_savedData" / "evil.dll"), "x");

    fs::remove(real / stock);
    auto repaired = run({call(3, "repair_setup_stock", {{"gameDirectory", game.string()}})});
    EXPECT_EQ(repaired.answer(3)["ok"]["repairFiles"], Json::array()) << repaired.answer(3).dump();

    auto adopted = run({call(4, "prepare_game_directory", {{"mode", "existing"}, {"gameDirectory", game.string()}})});
    EXPECT_EQ(adopted.answer(4)["ok"]["gameDirectory"], real.string()) << adopted.answer(4).dump();

    auto cloned = run({call(5, "prepare_game_directory", {{"mode", "clone"},
                                                          {"gameDirectory", game.string()},
                                                          {"cloneDestination", suggested.string()}})});
    EXPECT_EQ(cloned.answer(5)["ok"]["gameDirectory"], suggested.string()) << cloned.answer(5).dump();
    EXPECT_EQ(digests_of(suggested), client_files);

    // The new client's location, spelled the same way.
    fs::create_directories(base / "Place");
    const fs::path location = c.spell(base, base / "Place");
    auto fresh = run({call(6, "prepare_game_directory", {{"mode", "new"}, {"gameDirectory", location.string()}})});
    EXPECT_EQ(fresh.answer(6)["ok"]["gameDirectory"], (base / "Place" / own).string()) << fresh.answer(6).dump();
    EXPECT_EQ(digests_of(base / "Place" / own), client_files);

    // The client itself: every stock file back as hosted, the extra file aside.
    auto client_now = testing::tree_digests(real);
    std::erase_if(client_now, [](const auto& entry) { return entry.first.starts_with("_savedData/"); });
    EXPECT_EQ(client_now, client_files);
    EXPECT_EQ(testing::tree_of(base / "Far"), far_before);
  }
}

// Inside a game folder given through a link, a link is refused as in any game folder, named by
// the real folder's path: nothing is written behind it, and a clone's refusal names its source
// as a clone source.
TEST_F(SetupHarness, ALinkInsideAGameFolderGivenThroughALinkIsStillRefused) {
  const fs::path real = scratch / "Disk" / "WoW";
  testing::copy_stand_in_client(scratch / "service", real);
  const fs::path outside = scratch / "Outside";
  fs::rename(real / "Data" / "enUS", outside);
  fs::create_directory_symlink(outside, real / "Data" / "enUS");
  // A stock file to fetch, which would land behind the link.
  fs::remove(outside / "speech-enUS.MPQ");
  const auto outside_before = testing::tree_digests(outside);
  const fs::path game = scratch / "WoW";
  fs::create_directory_symlink(real, game);
  const fs::path linked = real / "Data" / "enUS";
  const std::string redirected = linked.string() + ". Choose a folder without directory links.";

  auto repaired = run({call(1, "repair_setup_stock", {{"gameDirectory", game.string()}})});
  EXPECT_EQ(repaired.answer(1)["error"], "This destination contains a linked or redirected path: " + redirected);
  auto adopted = run({call(2, "prepare_game_directory", {{"mode", "existing"}, {"gameDirectory", game.string()}})});
  EXPECT_EQ(adopted.answer(2)["error"], "This destination contains a linked or redirected path: " + redirected);
  auto cloned = run({call(3, "prepare_game_directory", {{"mode", "clone"},
                                                        {"gameDirectory", game.string()},
                                                        {"cloneDestination", (scratch / "Copy").string()}})});
  EXPECT_EQ(cloned.answer(3)["error"], "Could not safely read the clone source " + linked.string() +
                                           ": This clone source contains a linked or redirected path: " + redirected);
  EXPECT_EQ(testing::tree_digests(outside), outside_before);
  EXPECT_FALSE(fs::exists(scratch / "Copy"));
  EXPECT_FALSE(fs::exists(scratch / "data" / "launcher-settings.json"));
}

TEST_F(SetupHarness, CloneKilledAfterSomeFilesResumesWithOnlyTheRest) {
  const fs::path source = client("WoW");
  const auto source_before = testing::tree_digests(source);
  const fs::path destination = scratch / "Copy";
  const Json prepare = call(1, "prepare_game_directory", {{"mode", "clone"},
                                                           {"gameDirectory", source.string()},
                                                           {"cloneDestination", destination.string()}});
  // Killed while the eleventh file is being saved; every file is told, so that the kill comes at
  // that file.
  int saving = 0;
  auto killed = testing::run_invoke_streaming(
      {prepare}, {.data_dir = scratch / "data", .env = env, .args = {"--clone-progress-interval", "0"}},
      [&](const Json& line) {
        return line.value("event", "") == "operation-progress" && line["payload"]["phase"] == "saving-copy" &&
               ++saving == 21;
      });
  ASSERT_EQ(killed.exit_code, -1);
  // Small files reach the journal in groups, so a kill may leave files in place without their
  // record; but a record never names a file that is not in place with the recorded bytes.
  const auto journal = Json::parse(testing::read_text(destination / ".velmoran-setup-incomplete"));
  const std::size_t recorded = journal["completed"].size();
  std::map<std::string, std::string> in_place;
  for (const auto& [path, digest] : testing::tree_digests(destination)) {
    if (!fs::path(path).filename().string().starts_with(".")) in_place[ascii_lower(path)] = digest;
  }
  for (const auto& [key, copy] : journal["completed"].items()) {
    ASSERT_TRUE(in_place.contains(key)) << key;
    EXPECT_EQ(in_place[key], copy["target_hash"]) << key;
  }
  const std::size_t published = published_files(destination);
  EXPECT_EQ(published, in_place.size());
  EXPECT_GE(published, 10u);
  EXPECT_GE(published, recorded);
  EXPECT_FALSE(fs::exists(scratch / "data" / "launcher-settings.json"));

  ASSERT_EQ(service->control("reset"), 200);
  auto resumed = run({prepare});
  ASSERT_TRUE(resumed.answer(1).contains("ok")) << resumed.answer(1).dump();
  std::uint64_t copy_files = 0;
  bool copying = false;
  std::size_t listed = 0;
  for (const auto& line : resumed.lines) {
    if (line.value("event", "") == "setup-phase") copying = line["payload"]["phase"] == "copying";
    if (line.value("event", "") != "download-progress") continue;
    if (copying) copy_files = line["payload"]["totalFiles"];
    else listed = line["payload"]["totalFiles"];
  }
  // The second run's re-check kept every file in place (recorded, or matching the hosted hash)
  // and copied exactly the rest.
  EXPECT_EQ(copy_files + published, listed);
  // Nothing came over the network but the two hosted documents.
  const auto requests = service->requests();
  for (const auto& [path, count] : requests["paths"].items()) {
    EXPECT_TRUE(path.find("game-files") == std::string::npos && path.find("updates") == std::string::npos) << path;
  }
  EXPECT_TRUE(part_files(destination).empty());
  EXPECT_FALSE(fs::exists(destination / ".velmoran-setup-incomplete"));
  EXPECT_EQ(stored_game_directory(scratch / "data"), fs::canonical(destination).string());
  EXPECT_EQ(testing::tree_digests(source), source_before);
}

// A new client's setup killed once it published a stock file, whose file then got one wrong byte
// of the same size, ends only with every file as hosted: the second run finds the file it put
// there no longer what its record says (no record was saved yet, or the change shows in the
// record's fingerprint even with the write time put back), hashes it and fetches it again. Every
// file of the finished client then has a record that matches it.
TEST_F(SetupHarness, AResumedNewClientHoldsEveryFileAsHostedWhateverChangedInBetween) {
  struct Case {
    const char* name;
    std::string changed;  // the stock file given a wrong byte between the runs
    // Whether the first run is killed at this output line; `published` is set once the changed
    // file's publishing began.
    std::function<bool(const Json& line, bool& published)> kill_at;
    bool hide_the_change;  // its last-write time put back
  };
  const Case cases[] = {
      {"a small file, killed before any record was saved", "Battle.net.dll",
       [](const Json& line, bool& published) {
         if (line.value("event", "") != "transfer-phase") return false;
         const Json& phase = line["payload"];
         if (phase["phase"] == "publishing" && phase["filePath"] == "Battle.net.dll") published = true;
         // The next file's request comes once the group that held it is in place.
         return published && phase["phase"] == "connecting";
       },
       false},
      {"an archive, killed once its record was saved", "Data/enUS/locale-enUS.MPQ",
       [](const Json& line, bool&) {
         // The check after the stock downloads: their records are saved by then.
         return line.value("event", "") == "setup-phase" && line["payload"]["phase"] == "verifying";
       },
       true},
  };
  const fs::path hosted_tree = scratch / "hosted";
  testing::copy_stand_in_client(scratch / "service", hosted_tree);
  const auto hosted = testing::tree_digests(hosted_tree);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path location = scratch / ("Games" + std::to_string(index));
    const fs::path data_dir = scratch / ("data" + std::to_string(index++));
    fs::create_directories(location);
    const fs::path target = location / "English Client - MoP 5.4.8 (18414)";
    const Json prepare = call(1, "prepare_game_directory", {{"mode", "new"}, {"gameDirectory", location.string()}});
    bool published = false;
    auto killed = testing::run_invoke_streaming({prepare}, {.data_dir = data_dir, .env = env},
                                                [&](const Json& line) { return c.kill_at(line, published); });
    ASSERT_EQ(killed.exit_code, -1) << "the first run was not killed";
    ASSERT_TRUE(fs::exists(target / ".velmoran-setup-incomplete"));

    const fs::path changed = target / c.changed;
    std::string bytes = testing::read_text(changed);
    ASSERT_FALSE(bytes.empty()) << "the file was not in place at the kill";
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    if (c.hide_the_change) {
      testing::rewrite_hiding_the_change(changed, bytes);
    } else {
      testing::write_text(changed, bytes);
    }

    ASSERT_EQ(service->control("reset"), 200);
    testing::InvokeOptions options;
    options.data_dir = data_dir;
    options.env = env;
    auto resumed = testing::run_invoke({prepare}, options);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.stderr_text;
    ASSERT_TRUE(resumed.answer(1).contains("ok")) << resumed.answer(1).dump();
    const auto found = testing::tree_digests(target);
    const std::map<std::string, std::string> in_place(found.begin(), found.end());
    EXPECT_EQ(in_place.size(), hosted.size());
    for (const auto& [path, digest] : hosted) {
      EXPECT_EQ(in_place.contains(path) ? in_place.at(path) : "missing", digest) << path << " is not as hosted";
    }
    EXPECT_GE(service->requests()["paths"].value("/launcher/game-files/" + c.changed, 0), 1) << "fetched again";

    const VerificationCache records = load_verification_cache(data_dir / kVerificationCacheFileName);
    const fs::path root = resolve_cache_root(target);
    for (const auto& [path, digest] : hosted) {
      const auto* record = lookup_cached_verification(records, verification_cache_key(root, path), digest,
                                                      read_file_fingerprint(target / path));
      EXPECT_TRUE(record != nullptr && record->actual_hash == digest) << path << " has no record that matches it";
    }
  }
}

// A clone remembers what it copied only as a shortcut, so records that cannot be saved do not
// stop it; but the player learns that they were not kept, and what that costs, from the activity
// log: once for the setup, not once per file.
TEST_F(SetupHarness, ACloneWhoseRecordsCannotBeSavedSaysSoOnce) {
  const fs::path source = client("WoW");
  const fs::path destination = scratch / "Copy";
  const fs::path in_the_way = scratch / "data" / "verified-file-hashes-v1.json";
  fs::create_directories(in_the_way / "kept");
  auto cloned = run({call(1, "prepare_game_directory", {{"mode", "clone"},
                                                         {"gameDirectory", source.string()},
                                                         {"cloneDestination", destination.string()}})});
  ASSERT_TRUE(cloned.answer(1).contains("ok")) << cloned.answer(1).dump();
  const std::string log = testing::read_text(scratch / "data" / "saved-data.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("Could not save verified file results to " + in_the_way.string() + ": "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" Until the verification cache can be saved, nothing that is checked is remembered, so "
                            "every check reads every file again.\n"))
      << log;
  EXPECT_TRUE(fs::exists(in_the_way / "kept"));
}

// A run killed while it saved its first record leaves only that record's temporary file: the
// next run takes the folder and clears it, and so does a later setup of the finished client.
TEST_F(SetupHarness, WhatAKilledFirstSaveLeftNeitherBlocksTheFolderNorStays) {
  const fs::path source = client("WoW");
  const fs::path destination = scratch / "Copy";
  const std::string left = ".velmoran-setup-record-0123456789abcdef.tmp";
  testing::write_text(destination / left, "{\"version\":1,\"mo");
  auto cloned = run({call(1, "prepare_game_directory", {{"mode", "clone"},
                                                         {"gameDirectory", source.string()},
                                                         {"cloneDestination", destination.string()}})});
  ASSERT_TRUE(cloned.answer(1).contains("ok")) << cloned.answer(1).dump();
  EXPECT_FALSE(fs::exists(destination / left));

  testing::write_text(destination / left, "{");
  auto adopted = run({call(2, "prepare_game_directory", {{"mode", "existing"}, {"gameDirectory", destination.string()}})});
  ASSERT_TRUE(adopted.answer(2).contains("ok")) << adopted.answer(2).dump();
  EXPECT_FALSE(fs::exists(destination / left));
}

TEST_F(SetupHarness, RefusalsLeaveSourceAndDestinationAsTheyWere) {
  const fs::path source = client("WoW");
  const fs::path occupied = scratch / "Occupied";
  testing::write_text(occupied / "notes.txt", "mine");
  const fs::path foreign = scratch / "Foreign";
  testing::write_text(foreign / ".velmoran-setup-incomplete", R"({"version":1,"mode":"new","source":null,"completed":{}})");
  const fs::path damaged = scratch / "Damaged";
  testing::write_text(damaged / ".velmoran-setup-incomplete", "{\"version\":1,");
  const fs::path unnamed_parent = scratch / "Location";
  testing::write_text(unnamed_parent / "English Client - MoP 5.4.8 (18414)" / "old.txt", "old");
  const auto clone_to = [&](const fs::path& destination) {
    return Json{{"mode", "clone"}, {"gameDirectory", source.string()}, {"cloneDestination", destination.string()}};
  };
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"mode", "Clone"}, {"gameDirectory", source.string()}}, "Invalid setup option."},
      {{{"mode", "existing"}, {"gameDirectory", "WoW"}}, "Choose an absolute folder path."},
      {{{"mode", "clone"}, {"gameDirectory", source.string()}, {"cloneDestination", "  "}}, "Choose a clone copy location."},
      {clone_to("Copies/Copy"), "Choose an absolute clone copy location with a folder name."},
      {clone_to(source / "Copy"), "The clone location must be separate from the source game folder."},
      {{{"mode", "new"}, {"gameDirectory", (scratch / "nowhere").string()}},
       "Choose an existing location for the new client: " + (scratch / "nowhere").string()},
      {{{"mode", "new"}, {"gameDirectory", (occupied / "notes.txt").string()}},
       "The destination is a file, not a folder: " + (occupied / "notes.txt").string()},
      {clone_to(occupied), "The destination folder already contains files: " + occupied.string() +
                               ". Choose an empty folder or the matching incomplete installation."},
      {{{"mode", "new"}, {"gameDirectory", unnamed_parent.string()}},
       "The destination folder already contains files: " +
           (unnamed_parent / "English Client - MoP 5.4.8 (18414)").string() +
           ". Choose an empty folder or the matching incomplete installation."},
      {clone_to(foreign), "This incomplete installation belongs to a different setup option or source folder. Choose "
                          "another destination to keep both installations safe."},
      {clone_to(damaged), "The incomplete setup record is damaged. Choose an empty destination folder."},
  };
  const auto source_before = testing::tree_digests(source);
  const auto scratch_before = testing::tree_digests(scratch.path());
  for (const auto& [args, message] : cases) {
    auto result = run({call(1, "prepare_game_directory", args)});
    EXPECT_EQ(result.answer(1)["error"], message) << args.dump();
  }
  EXPECT_EQ(testing::tree_digests(source), source_before);
  auto scratch_after = testing::tree_digests(scratch.path());
  // Only the harness's own data folder may have changed.
  std::erase_if(scratch_after, [](const auto& entry) { return entry.first.starts_with("data/"); });
  auto expected = scratch_before;
  std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with("data/"); });
  EXPECT_EQ(scratch_after, expected);
  EXPECT_FALSE(fs::exists(scratch / "data" / "launcher-settings.json"));
}

TEST_F(SetupHarness, ARunningGameStopsTheSetupOfItsFolder) {
  const fs::path source = client("WoW");
  fs::copy_file("/bin/sleep", source / "Velmoran.exe", fs::copy_options::overwrite_existing);
  const std::string command = "'" + (source / "Velmoran.exe").string() + "' 30 & echo $!";
  std::FILE* started = popen(command.c_str(), "r");
  char pid_text[32] = {};
  ASSERT_NE(std::fgets(pid_text, sizeof pid_text, started), nullptr);
  pclose(started);
  const int pid = std::atoi(pid_text);
  auto result = run({call(1, "prepare_game_directory", {{"mode", "existing"}, {"gameDirectory", source.string()}})});
  ::kill(pid, SIGKILL);
  EXPECT_EQ(result.answer(1)["error"], "The game client is running. Close all game clients before updating files.");
}

}  // namespace
}  // namespace velmoran
