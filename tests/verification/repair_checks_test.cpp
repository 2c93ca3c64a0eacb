/*
 * Checks which installed game files a repair would fetch again, at two levels. InstalledFiles
 * calls check_installed_files on a small game folder and looks at how mismatches split into files
 * to repair and files kept. PreparedClient runs the whole run_client_verification in a test app
 * and also looks at progress events, the cache file and cancellation. Both put files on disk
 * through ClientFixture, list them with sizes and hashes, and compare the returned paths in order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/operation_registry.hpp"
#include "support/client_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/hashing.hpp"
#include "verification/installed_files.hpp"
#include "verification/prepared_client.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::ClientFixture;
using testing::hosted_entry;

// Has the length of a SHA-256 hex digest but matches no content hashed here, so a file listed with
// it fails once its digest is compared.
const std::string kOtherHash(64, 'e');

class InstalledFiles : public testing::ScratchTest {
 protected:
  ClientFixture game{scratch / "Game"};
  fs::path cache_path = scratch / "verified-file-hashes-v1.json";
  DownloadCancelFlag flag;

  // Passes on a refusal from building the expected files, so a test sees one Result for both
  // steps. Each call opens its own run cache on the shared path, as a new run would.
  Result<InstalledFilesCheck> check(const ListDistributionResult& list, bool full_repair) {
    auto expected = expected_client_files(list, "enUS");
    if (!expected) return fail(expected.error());
    RunVerificationCache cache(cache_path);
    return check_installed_files(game.root(), *expected, "enUS", full_repair, flag, std::nullopt, {}, cache, true);
  }
};

TEST_F(InstalledFiles, FullRepairKeepsUpdateArchivesCloseToTheirListedSize) {
  struct Case {
    std::string path;
    std::uint64_t listed;
    std::optional<std::uint64_t> installed;  // none: missing
    bool retained;
  };
  // The allowed gap is a fifth of the listed size, at least one byte, with both ends included. For
  // 1,000,000 listed it is 200,000, so 800,000 and 1,200,000 are kept while 799,999 and 1,200,001
  // are repaired.
  const std::vector<Case> cases = {
      {"Data/wow-update-base-16016.MPQ", 1'000'000, 800'000, true},
      {"Data/wow-update-base-16048.MPQ", 1'000'000, 1'200'000, true},
      {"Data/wow-update-base-16057.MPQ", 1'000'000, 799'999, false},
      {"Data/wow-update-base-16309.MPQ", 1'000'000, 1'200'001, false},
      {"Data/wow-update-base-16357.MPQ", 1'000'000, 1'000'000, true},  // exact size, other digest
      {"Data/wow-update-base-16516.MPQ", 1'000'000, std::nullopt, false},
      {"Data/wow-update-base-16650.MPQ", 4, 5, true},  // a fifth rounds down to 0: one byte
      {"Data/wow-update-base-16844.MPQ", 4, 6, false},
      {"Data/wow-update-base-16965.MPQ", 0, 1, true},
      {"Data/enUS/wow-update-enUS-17116.MPQ", 100, 100, true},
      {"Wow.exe", 1000, 1000, false},  // not an update archive: repaired whatever its size
  };
  ListDistributionResult list;
  for (const auto& c : cases) {
    list.game_files.push_back(hosted_entry(c.path, c.listed, kOtherHash));
    if (c.installed) game.sized_file(c.path, *c.installed);
  }
  auto result = check(list, true);
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> retained;
  std::vector<std::string> repaired;
  // Both lists keep the order of the cases and are compared as whole vectors, so the check must
  // report files in list order.
  for (const auto& c : cases) (c.retained ? retained : repaired).push_back(c.path);
  EXPECT_EQ(result->retained_mismatches, retained);
  std::vector<std::string> to_repair;
  for (const auto& f : result->files_to_repair) to_repair.push_back(f.path);
  EXPECT_EQ(to_repair, repaired);
  // The missing archive counts as checked too.
  EXPECT_EQ(result->files_checked, cases.size());
  EXPECT_EQ(result->locale_stock_files_checked, 1u);

  // A quick repair covers the service's files and retains nothing.
  ListDistributionResult service{{hosted_entry("Data/Patch-wow-update-1.MPQ", 10, kOtherHash)}, {}};
  // Installed at its listed size of 10, so only the digest can fail it. The name contains
  // wow-update, yet the file is repaired, not retained.
  game.sized_file("Data/Patch-wow-update-1.MPQ", 10);
  auto quick = check(service, false);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_TRUE(quick->retained_mismatches.empty());
  ASSERT_EQ(quick->files_to_repair.size(), 1u);
  EXPECT_EQ(quick->files_to_repair[0], (FileToDownload{"Data/Patch-wow-update-1.MPQ", "game-files", 10, kOtherHash}));

  // A quick repair of a list of stock files only checks nothing.
  auto nothing = check(list, false);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, InstalledFilesCheck{});
}

class PreparedClient : public testing::ScratchTest {
 protected:
  ClientFixture game{scratch / "Game"};
  std::unique_ptr<testing::TestApp> app = testing::make_test_app(scratch / "data");
  ListDistributionResult list;

  void SetUp() override {
    // The installed and the listed text of Patch-A are both 9 bytes, so its size matches and only
    // hashing finds the change. Patch-Missing is listed below but not written here.
    game.client("enUS").file("Data/Patch-A.MPQ", "tampered!");
    list.game_files = {
        hosted_entry("Data/expansion4.MPQ", 1, kOtherHash),  // stock: judged by its size only
        hosted_entry("Data/wow-update-base-18273.MPQ", 1, kOtherHash),
        hosted_entry("Data/enUS/locale-enUS.MPQ", 1, kOtherHash),
        hosted_entry("Velmoran.exe", 1, sha256_hex("x")),
        hosted_entry("Data/Patch-A.MPQ", 9, sha256_hex("original!")),
        hosted_entry("Data/Patch-Missing.MPQ", 5, kOtherHash),
    };
  }
  std::vector<std::string> repair_paths(const SetupInspection& inspection) {
    std::vector<std::string> paths;
    for (const auto& f : inspection.repair_files) paths.push_back(f.path);
    return paths;
  }
};

TEST_F(PreparedClient, ServiceFilesThatFailAreAddedAfterTheInspectionsOwnList) {
  // Held to the end of the test, so the operation is under way while the verification runs and its
  // events can carry the id setup-1.
  auto guard = begin_operation(**app, "Client setup", std::string("setup-1"));
  ASSERT_TRUE(guard);
  auto inspection = run_client_verification(**app, game.root(), list, false, app->app->cancel_flag);
  ASSERT_TRUE(inspection) << inspection.error();
  // Patch-A is listed before Patch-Missing but comes back after it: the inspection reports the
  // missing file first, and the hash failure is appended.
  EXPECT_EQ(repair_paths(*inspection), (std::vector<std::string>{"Data/Patch-Missing.MPQ", "Data/Patch-A.MPQ"}));
  EXPECT_EQ(inspection->repair_files.back(), (FileToDownload{"Data/Patch-A.MPQ", "game-files", 9, sha256_hex("original!")}));

  const auto progress = app->events.named("verification-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().json()["operationId"], "setup-1");
  EXPECT_EQ(progress.front().json()["totalFiles"], 2) << "only Velmoran.exe and Data/Patch-A.MPQ are hashed";
  const auto phases = app->events.named("operation-progress");
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front().json()["phase"], "inspecting");
  EXPECT_TRUE(fs::exists(scratch / "data" / "verified-file-hashes-v1.json"));
}

TEST_F(PreparedClient, WithoutADataFolderEverythingIsHashedAndNoCacheIsWritten) {
  // A regular file cannot have folders below it, so the data folder cannot be created and the
  // cache cannot be saved. The run must still succeed with the same repair list.
  testing::write_text(scratch / "blocker", "a file where the data folder would be");
  auto no_data = testing::make_test_app(scratch / "blocker" / "data");
  auto inspection = run_client_verification(**no_data, game.root(), list, false, no_data->app->cancel_flag);
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(repair_paths(*inspection), (std::vector<std::string>{"Data/Patch-Missing.MPQ", "Data/Patch-A.MPQ"}));
  const auto progress = no_data->events.named("verification-progress");
  ASSERT_FALSE(progress.empty());
  // One byte of Velmoran.exe and nine of Data/Patch-A.MPQ.
  EXPECT_EQ(progress.back().json()["totalBytesVerified"], 10);

  no_data->app->cancel_flag.set(true);
  EXPECT_EQ(run_client_verification(**no_data, game.root(), list, false, no_data->app->cancel_flag).error().message,
            "Operation cancelled");
}

}  // namespace
}  // namespace velmoran
