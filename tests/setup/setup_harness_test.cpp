#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "setup_test_support.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Json call(int id, const char* command, Json args = Json::object()) {
  return Json{{"id", id}, {"command", command}, {"args", std::move(args)}};
}

class SetupHarness : public testing::ScratchTest {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::ServiceProcess>(scratch / "service");
    ASSERT_TRUE(service->started());
    const ServiceSettings& settings = service->settings();
    env = {{"VELMORAN_SERVICE_URL", settings.service_url},
           {"VELMORAN_DOCUMENT_KEY", settings.document_key_hex},
           {"VELMORAN_FILE_LIST_PUBLIC_KEY", settings.file_list_public_key_hex},
           {"VELMORAN_CA_FILE", settings.extra_ca_file->string()}};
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
  const Json inspection = result.answer(1)["ok"];
  EXPECT_EQ(inspection["locale"], "enUS");
  EXPECT_EQ(inspection["cloneDestination"], (scratch / "English Client - MoP 5.4.8 (18414)").string());
  EXPECT_EQ(inspection["extraFiles"], Json::array({"evil.dll"}));
  EXPECT_EQ(inspection["repairFiles"], Json::array());
  EXPECT_EQ(inspection["unavailableFiles"], Json::array());
  EXPECT_EQ(missing.answer(2)["error"], "Folder does not exist: " + (scratch / "none").string());
  EXPECT_TRUE(result.events("operation-progress").empty());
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

}  // namespace
}  // namespace velmoran
