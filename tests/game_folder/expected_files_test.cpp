#include <gtest/gtest.h>

#include "game_folder/expected_files.hpp"
#include "support/client_fixture.hpp"

namespace velmoran {
namespace {

using testing::hosted_entry;

std::vector<std::string> paths_of(const std::vector<ExpectedFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.download.path);
  return paths;
}

TEST(ExpectedFiles, EmptyListGivesNoFiles) {
  auto files = expected_client_files({}, "enUS");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST(ExpectedFiles, KeepsTheFolderLocaleAndNormalisesPaths) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Data/deDE/locale-deDE.MPQ"), hosted_entry("Data\\enUS\\realmlist.wtf", 7),
                     hosted_entry("Data\\deDE\\x"), hosted_entry("Data/expansion4.MPQ"), hosted_entry("Wow.exe")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/enUS/realmlist.wtf", "Data/expansion4.MPQ", "Wow.exe"}));
  const ExpectedFile& realmlist = files->front();
  EXPECT_EQ(realmlist.download, (FileToDownload{"Data/enUS/realmlist.wtf", "game-files", 7, list.game_files[1].hash}));
  EXPECT_EQ(realmlist.entry, list.game_files[1]);
  EXPECT_EQ(realmlist.entry.path, "Data\\enUS\\realmlist.wtf");
}

TEST(ExpectedFiles, LaterDuplicateWinsInTheFirstPlace) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Data/expansion4.MPQ", 10), hosted_entry("./Wow.exe", 1), hosted_entry("Wow.exe", 2),
                     hosted_entry("Data/enUS/X.MPQ", 3)};
  list.updates = {hosted_entry("data/Expansion4.mpq", 20,
                               "1111111111111111111111111111111111111111111111111111111111111111"),
                  hosted_entry("data/ENUS/x.mpq", 4), hosted_entry("Data/Ä.MPQ"), hosted_entry("Data/ä.MPQ")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(paths_of(*files),
            (std::vector<std::string>{"data/Expansion4.mpq", "Wow.exe", "data/ENUS/x.mpq", "Data/Ä.MPQ", "Data/ä.MPQ"}));
  EXPECT_EQ((*files)[0].download.source, "updates");
  EXPECT_EQ((*files)[0].download.size, 20u);
  EXPECT_EQ((*files)[0].download.hash, list.updates[0].hash);
  EXPECT_EQ((*files)[1].download.size, 2u);
  EXPECT_EQ((*files)[1].entry.path, "Wow.exe");
}

TEST(ExpectedFiles, AnyUnsafePathFailsTheWholeList) {
  ListDistributionResult list;
  list.game_files = {hosted_entry("Wow.exe")};
  list.updates = {hosted_entry("Data/deDE/../x")};
  auto files = expected_client_files(list, "enUS");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message, "Manifest path escapes game directory: Data/deDE/../x");
  list.updates = {hosted_entry("./")};
  EXPECT_EQ(expected_client_files(list, "enUS").error().message, "Manifest path is empty");
}

}  // namespace
}  // namespace velmoran
