/*
 * Checks that parsing turns a listed file into a value with a normalised path, a case-folded key
 * and a trimmed digest, or into an error that names the first check it failed. Path parsing is
 * held against normalize_manifest_path, and parsing with a path parsed earlier is held against
 * parsing the whole entry, so neither pair can drift apart. Fixed values and messages then pin the
 * results themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ascii_case.hpp"
#include "game_folder/hosted_file.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {
namespace {

// Has the length and the alphabet that the hash check demands: 64 characters, all of them hex
// digits.
const std::string kHash(64, 'A');

TEST(HostedPath, APathIsKeptNormalisedWithItsFileKeyOrRefusedAsNormalizeManifestPathRefusesIt) {
  // The first two normalise and the last three are refused: one climbs out of the folder, one
  // names a drive, and ./ leaves no name at all.
  for (const std::string listed : {"Data\\./enUS//Patch-Ä.MPQ", "./Wow.EXE", "../a.MPQ", "C:x", "./"}) {
    SCOPED_TRACE(listed);
    const auto path = HostedPath::parse(listed);
    const auto normalised = normalize_manifest_path(listed);
    ASSERT_EQ(path.has_value(), normalised.has_value());
    if (!path) {
      EXPECT_EQ(path.error().message, normalised.error().message);
      continue;
    }
    EXPECT_EQ(path->relative(), *normalised);
    // ASCII folding only: the key under which the folder's own files are matched.
    EXPECT_EQ(path->key(), ascii_lower(*normalised));
  }
}

TEST(HostedFile, AnEntryWhosePathWasParsedBeforeGetsTheSameChecksAndValue) {
  const auto path = HostedPath::parse("Data\\Patch-A.MPQ");
  ASSERT_TRUE(path);
  for (const FileToDownload& entry : {FileToDownload{"Data\\Patch-A.MPQ", "updates", 3, " " + kHash},
                                      FileToDownload{"Data\\Patch-A.MPQ", "updates", 3, "nope"},
                                      FileToDownload{"Data\\Patch-A.MPQ", "other", 3, kHash}}) {
    SCOPED_TRACE(entry.hash + " / " + entry.source);
    const auto whole = HostedFile::parse(entry);
    const auto reused = HostedFile::parse(entry, *path);
    // Both sides must agree before either is read, because the branches below take the value of
    // both or the error of both.
    ASSERT_EQ(whole.has_value(), reused.has_value());
    if (whole) {
      EXPECT_EQ(*whole, *reused);
    } else {
      EXPECT_EQ(whole.error().message, reused.error().message);
    }
  }
}

TEST(HostedFile, AnEntryThatPassesKeepsItsNormalisedPathKeyAndDigest) {
  // Space around the hash (here a no-break space) is not part of the digest.
  const FileToDownload listed{"Data\\./enUS//Patch-Ä.MPQ", "updates", 42, "\u00a0 " + kHash + "\t"};
  auto file = HostedFile::parse(listed);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->listed(), listed);
  EXPECT_EQ(file->relative(), "Data/enUS/Patch-Ä.MPQ");
  // This key folds case beyond ASCII, so Ä becomes ä; the key of HostedPath folds ASCII letters
  // only and would keep the Ä.
  EXPECT_EQ(file->download_key(), "data/enus/patch-ä.mpq");
  EXPECT_EQ(file->digest(), kHash);
  EXPECT_EQ(file->source(), "updates");
  EXPECT_EQ(file->size(), 42u);
}

TEST(HostedFile, AnUnsafeEntryGetsNoValueAndTheFirstRefusalInTheOrderOfTheChecks) {
  struct Case {
    FileToDownload entry;
    std::string message;
  };
  // A digest of 63 digits is one short, and 63 digits with a g have the right length but not the
  // alphabet. Updates is refused because the source name is compared with its letter case. The
  // messages quote the path as listed, not as normalised.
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
