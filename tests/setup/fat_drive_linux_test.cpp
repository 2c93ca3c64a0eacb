#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/operation_registry.hpp"
#include "setup/client_clone.hpp"
#include "setup/setup_journal.hpp"
#include "setup_test_support.hpp"
#include "support/fat_drives_linux.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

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
  // File by file, as a player's copy onto the drive is made: the FAT driver takes no modes.
  testing::copy_stand_in_client(scratch / "service", scratch / "client");
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "client")) {
    if (entry.is_regular_file()) {
      testing::write_text(source / entry.path().lexically_relative(scratch / "client"), testing::read_text(entry.path()));
    }
  }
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

}  // namespace
}  // namespace velmoran
