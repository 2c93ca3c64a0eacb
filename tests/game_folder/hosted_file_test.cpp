#include <gtest/gtest.h>

#include <string>

#include "game_folder/hosted_file.hpp"

namespace velmoran {
namespace {

const std::string kHash(64, 'A');

TEST(HostedFile, AnEntryThatPassesKeepsItsNormalisedPathKeyAndDigest) {
  // Space around the hash (here a no-break space) is not part of the digest.
  const FileToDownload listed{"Data\\./enUS//Patch-Ä.MPQ", "updates", 42, "\u00a0 " + kHash + "\t"};
  auto file = HostedFile::parse(listed);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->listed(), listed);
  EXPECT_EQ(file->relative(), "Data/enUS/Patch-Ä.MPQ");
  EXPECT_EQ(file->key(), "data/enus/patch-ä.mpq");
  EXPECT_EQ(file->digest(), kHash);
  EXPECT_EQ(file->source(), "updates");
  EXPECT_EQ(file->size(), 42u);
}

TEST(HostedFile, AnUnsafeEntryGetsNoValueAndTheFirstRefusalInTheOrderOfTheChecks) {
  struct Case {
    FileToDownload entry;
    std::string message;
  };
  const Case cases[] = {
      {{"Data/a.MPQ", "game-files", 1, ""}, "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      {{"Data/a.MPQ", "game-files", 1, std::string(63, 'a')}, "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      {{"Data/a.MPQ", "game-files", 1, std::string(63, 'a') + "g"}, "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      // A bad hash is named before a bad source, and a bad source before an unsafe path.
      {{"../a.MPQ", "elsewhere", 1, "nope"}, "Missing or invalid SHA-256 hash for ../a.MPQ"},
      {{"../a.MPQ", "elsewhere", 1, kHash}, "Invalid download source for ../a.MPQ"},
      {{"Data/a.MPQ", "Updates", 1, kHash}, "Invalid download source for Data/a.MPQ"},
      {{"../a.MPQ", "game-files", 1, kHash}, "Manifest path escapes game directory: ../a.MPQ"},
      {{"/etc/passwd", "updates", 1, kHash}, "Manifest path escapes game directory: /etc/passwd"},
      {{"C:Data\\a.MPQ", "updates", 1, kHash}, "Manifest path escapes game directory: C:Data\\a.MPQ"},
      {{"Data\\..\\..\\a.MPQ", "updates", 1, kHash}, "Manifest path escapes game directory: Data\\..\\..\\a.MPQ"},
      {{"./", "updates", 1, kHash}, "Manifest path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.path + " / " + c.entry.source + " / " + c.entry.hash);
    auto file = HostedFile::parse(c.entry);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
  }
}

}  // namespace
}  // namespace velmoran
