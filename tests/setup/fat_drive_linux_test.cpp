#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/operation_registry.hpp"
#include "setup/client_clone.hpp"
#include "setup/setup_journal.hpp"
#include "setup_test_support.hpp"
#include "support/invoke_runner.hpp"
#include "verification_support.hpp"
#include "support/fat_drives_linux.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The service's own client onto the drive, file by file, as a player's copy onto it is made: the
// FAT driver takes no modes.
void copy_client_onto_drive(const fs::path& service_root, const fs::path& work, const fs::path& folder) {
  testing::copy_stand_in_client(service_root, work);
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.is_regular_file()) {
      testing::write_text(folder / entry.path().lexically_relative(work), testing::read_text(entry.path()));
    }
  }
}

// A client kept on a FAT or exFAT drive is cloned off it although the system forgets its files
// under memory pressure and numbers them afresh between the listing and the copy.
class CloneFromFatDrive : public testing::DriveTest {
 protected:
  CloneFromFatDrive() : DriveTest(256) {}
};

TEST_P(CloneFromFatDrive, AClientIsClonedOffTheDriveAcrossACacheDrop) {
  const ListDistributionResult list = testing::hosted_stand_in(scratch / "service");
  const fs::path source = root / "WoW";
  const fs::path destination = scratch / "Copy";
  copy_client_onto_drive(scratch / "service", scratch / "client", source);
  auto hooked = testing::make_hooked_app(scratch / "data");
  bool forgotten = false;
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    // Listed, not yet copied.
    if (event.name == "setup-phase" && event.payload["phase"] == "copying" && !forgotten) forgotten = forget();
  };
  fs::create_directories(destination / "Data" / "enUS");
  ASSERT_TRUE(save_setup_journal(destination, new_setup_journal(kCloneMode, *canonical_folder_key(source))));
  auto operation = begin_operation(*hooked->app, "Clone client", std::nullopt);
  ASSERT_TRUE(operation);

  auto cloned = clone_client(source, destination, list, "enUS", *hooked->app, hooked->app->cancel_flag);
  ASSERT_TRUE(cloned) << cloned.error();
  if (!forgotten) GTEST_SKIP() << "the system's caches cannot be dropped here";
  auto copied = testing::tree_digests(destination);
  std::erase_if(copied, [](const auto& entry) { return entry.first == kSetupJournalName; });
  EXPECT_EQ(copied, testing::tree_digests(source));
}

INSTANTIATE_TEST_SUITE_P(Drives, CloneFromFatDrive, ::testing::ValuesIn(testing::drive_cases()),
                         testing::drive_case_name);

class KilledMoveOnDrive : public testing::DriveTest {
 protected:
  KilledMoveOnDrive() : DriveTest(256) {}
};

// The real drives only: the harness, a program of its own, sees a stand-in drive as the scratch
// folder's own file system.
std::vector<testing::DriveCase> real_drive_cases() {
  auto cases = testing::drive_cases_with_ntfs();
  std::erase_if(cases, [](const testing::DriveCase& drive) { return !drive.real; });
  return cases;
}

// "Save extra files" of a client on a drive without the no-replace rename, the launcher killed
// inside the two steps of a move (between them, or right after the second): the next run ends
// with the file saved aside once, under its own name, with one name, no empty file, no record
// of the move, and nothing else changed.
TEST_P(KilledMoveOnDrive, SavingExtraFilesKilledInsideAMoveIsPutRightByTheNextRun) {
  testing::ServiceProcess service(scratch / "service");
  ASSERT_TRUE(service.started());
  for (const std::string when : {"between", "done"}) {
    SCOPED_TRACE(when);
    const fs::path game = root / ("WoW-" + when);
    copy_client_onto_drive(scratch / "service", scratch / ("client-" + when), game);
    testing::write_text(game / "evil.dll", "evil bytes");
    const auto client = testing::files_below(game);
    const Json move = testing::call(1, "resolve_setup_extras", {{"gameDirectory", game.string()}, {"action", "move"}});
    const testing::InvokeOptions options{.data_dir = scratch / "data", .env = service.harness_env()};
    testing::InvokeOptions pausing = options;
    pausing.args = {"--pause-in-two-step-moves", when};
    bool paused = false;
    auto killed = testing::run_invoke_streaming({move}, pausing, [&](const Json& line) {
      paused = line.contains("paused");
      return paused;
    });
    ASSERT_TRUE(paused) << killed.stderr_text;
    EXPECT_EQ(killed.exit_code, -1);

    auto next = testing::run_invoke({move}, options);
    ASSERT_TRUE(next.answer(1).contains("ok")) << next.answer(1).dump() << next.stderr_text;
    EXPECT_EQ(next.answer(1)["ok"]["failedFiles"], Json::array());
    auto expected = client;
    expected.erase("evil.dll");
    expected["_savedData/evil.dll"] = {"evil bytes", 1};
    auto found = testing::files_below(game);
    if (when == "between") {
      // Saved by this run, which writes the note.
      ASSERT_TRUE(found.contains("_savedData/README.txt"));
      expected["_savedData/README.txt"] = found["_savedData/README.txt"];
    }
    EXPECT_EQ(found, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, KilledMoveOnDrive, ::testing::ValuesIn(real_drive_cases()), testing::drive_case_name);

}  // namespace
}  // namespace velmoran
