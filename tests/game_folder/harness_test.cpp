/*
 * Drives the launcher's folder commands from outside, by handing lists of JSON calls to the invoke
 * runner and comparing the answers, which are looked up by call id. Each test builds its client
 * folder in a scratch folder, and the runs of one test share a data folder. Calls in a run build
 * on one another, so their order matters: a status asked after the configuring call reports the
 * folder which that call stored.
 */
#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using testing::call;

class GameFolderHarness : public testing::ScratchTest {
 protected:
  // A non-zero exit is reported with the program's error text but does not end the test, so the
  // answers are still compared.
  testing::InvokeRun run(const std::vector<Json>& calls) {
    testing::InvokeOptions options;
    options.data_dir = scratch / "data";
    auto result = testing::run_invoke(calls, options);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    return result;
  }
};

TEST_F(GameFolderHarness, ConfigureThenStatus) {
  testing::ClientFixture folder(scratch / "WoW");
  folder.client();
  const fs::path linked = scratch / "linked";
  fs::create_directory_symlink(folder.root(), linked);
  const std::string canonical = fs::canonical(folder.root()).string();

  // The configuring call is given a symbolic link with a space on each side, while the answers
  // below hold the canonical path: the spaces are trimmed and the link is resolved.
  auto result = run({call(1, "get_game_directory_status"),
                     call(2, "configure_game_directory", {{"gameDirectory", " " + linked.string() + " "}}),
                     call(3, "get_game_directory_status"),
                     call(4, "configure_game_directory", {{"gameDirectory", (scratch / "nowhere").string()}})});
  EXPECT_EQ(result.answer(1)["ok"]["message"], "Select your 5.4.8 game directory");
  EXPECT_EQ(result.answer(1)["ok"]["path"], nullptr);
  // ordered_json compares members in sequence, so the order of the answer's fields is checked
  // along with their values.
  EXPECT_EQ(result.answer(2), (Json{{"id", 2},
                                    {"ok",
                                     {{"gameDirectory", canonical},
                                      {"clearCacheOnLaunch", false},
                                      {"downloadSpeedLimitMbps", 0.0}}}}));
  EXPECT_EQ(result.answer(3)["ok"],
            (Json{{"configured", true},
                  {"exists", true},
                  {"hasClientStructure", true},
                  {"hasGameExecutable", true},
                  {"gameClientRunning", false},
                  {"hasMopData", true},
                  {"executableName", "Velmoran.exe"},
                  {"requiredExecutableName", "Velmoran.exe"},
                  {"path", canonical},
                  {"message", "5.4.8 client ready \u00B7 Velmoran.exe"}}));
  EXPECT_EQ(result.answer(4),
            (Json{{"id", 4}, {"error", "That folder does not exist. Choose your World of Warcraft game folder."}}));
}

TEST_F(GameFolderHarness, AddonsFolderAndCatalog) {
  testing::ClientFixture folder(scratch / "WoW");
  folder.client();
  auto unconfigured = run({call(1, "open_addons_folder"), call(2, "get_addon_catalog")});
  EXPECT_EQ(unconfigured.answer(1), (Json{{"id", 1}, {"error", "Game directory is not configured"}}));
  EXPECT_EQ(unconfigured.answer(2)["ok"].dump(),
            "{\"schemaVersion\":1,\"status\":\"underDevelopment\",\"message\":\"Under development\",\"client\":{"
            "\"version\":\"5.4.8\",\"build\":18414},\"addons\":[]}");
  // The refused call must not have created the folder on its way to the error.
  EXPECT_FALSE(fs::exists(folder.path("Interface")));

  auto opened = run({call(1, "configure_game_directory", {{"gameDirectory", folder.root().string()}}),
                     call(2, "open_addons_folder")});
  EXPECT_EQ(opened.answer(2), (Json{{"id", 2}, {"ok", nullptr}}));
  const std::string addons = (fs::canonical(folder.root()) / "Interface" / "AddOns").string();
  EXPECT_TRUE(fs::is_directory(addons));
  bool shown = false;
  // The contains test has to come first, since reading an absent key of a const JSON object is
  // undefined.
  for (const auto& line : opened.lines) shown = shown || (line.contains("open") && line["open"] == addons);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace velmoran
