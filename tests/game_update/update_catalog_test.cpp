/*
 * Checks the catalog that remembers, for each game folder, which update is installed and which
 * files belong to it. Records go in through record, write_receipts or record_installed_update and
 * come back through read_installed_update. Many tests compare the saved file byte for byte with
 * text built by hand, so key order and spacing count. Damaged content fails a read but is replaced
 * by the next write, while a folder in the file's place stops both.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "base/unicode_text.hpp"
#include "game_update/update_catalog.hpp"
#include "game_update_test_support.hpp"
#include "game_folder/path_keys.hpp"
#include "support/told_entries.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::read_text;
using testing::update_entry;
using testing::write_text;

// The paths use backslashes while entry_json expects forward slashes, so an exact comparison
// covers that conversion too. Sizes 7 and 3 and the hash letters b and c appear again in
// entry_json; change both together.
ListDistributionResult sample_list() {
  ListDistributionResult list;
  list.game_files = {update_entry("Data\\expansion4.MPQ", 'a'), update_entry("Data\\Velmoran-A.MPQ", 'b', 7)};
  list.updates = {update_entry("Data\\enUS\\patch-enUS-V.MPQ", 'c', 3)};
  return list;
}

class UpdateCatalogTest : public testing::UpdateTest {
 protected:
  std::string key() const { return normalize_folder_key(game()); }
  // Velmoran-A comes from the list's game files and still belongs to the update, while
  // expansion4.MPQ is left out. The version is inserted unescaped, so it must hold no quote or
  // backslash.
  std::string entry_json(const std::string& version) const {
    return "{\"version\":\"" + version + "\",\"files\":[{\"path\":\"Data/Velmoran-A.MPQ\",\"source\":\"game-files\","
           "\"size\":7,\"hash\":\"" + hash_of('b') + "\"},{\"path\":\"Data/enUS/patch-enUS-V.MPQ\",\"source\":"
           "\"updates\",\"size\":3,\"hash\":\"" + hash_of('c') + "\"}]}";
  }
  std::string catalog_json(const std::string& key_text, const std::string& version) const {
    return "{\"format\":1,\"installations\":{\"" + key_text + "\":" + entry_json(version) + "}}";
  }
  // There are three outcomes: an error for a record that cannot be used, an empty optional for no
  // record, and otherwise the version. Check the Result before looking inside it.
  Result<std::optional<std::string>> read() const { return read_installed_update(catalog_path(), game()); }
};

TEST_F(UpdateCatalogTest, FirstWriteHoldsOneEntryOfTheServiceFilesOnly) {
  // With the data folder gone, the write has to create the folder as well as the file.
  fs::remove_all(scratch / "data");
  // The stock archive of the hosted list is no part of the update.
  record(" v2 ", sample_list());
  EXPECT_EQ(catalog_text(), catalog_json(key(), " v2 "));
  auto version = read();
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, " v2 ");  // kept as given; only the emptiness test trims
  // A folder below a recorded one does not inherit its record, and having none is an empty answer,
  // not an error.
  EXPECT_EQ(*read_installed_update(catalog_path(), game() / "Other"), std::nullopt);
}

TEST_F(UpdateCatalogTest, BlankVersionIsRefusedBeforeTheFileIsTouched) {
  // The no-break space counts as blank just like the space and the tab, so this version is empty
  // once trimmed.
  auto written = write_receipts(catalog_path(), game(), " \t\u00a0", sample_list(), "enUS");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "The installed game update has no version. Its update receipt could not be saved.");
  EXPECT_FALSE(fs::exists(catalog_path()));
}

// The download of an update records from the expected files it already made of the stored list:
// the same record, and the same refusals, as from the list itself.
TEST_F(UpdateCatalogTest, TheRecordFromExpectedFilesIsTheRecordFromTheirList) {
  auto expected = expected_client_files(sample_list(), "enUS");
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_TRUE(write_receipts(catalog_path(), game(), "v2", *expected));
  EXPECT_EQ(catalog_text(), catalog_json(key(), "v2"));
  // A catalog exists by now, so this refusal must also leave the v2 record as it was.
  auto blank = write_receipts(catalog_path(), game(), " \t", *expected);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "The installed game update has no version. Its update receipt could not be saved.");
  EXPECT_EQ(catalog_text(), catalog_json(key(), "v2"));
}

TEST_F(UpdateCatalogTest, AMissingCatalogIsNoRecord) {
  auto version = read();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, std::nullopt);
  // Reading must not create the file it failed to find.
  EXPECT_FALSE(fs::exists(catalog_path()));
}

TEST_F(UpdateCatalogTest, DamagedOrForeignCatalogReadsInconsistentAndTheNextWriteReplacesIt) {
  const std::string other_folder = "{\"format\":1,\"installations\":{\"/elsewhere\":" + entry_json("v1") + "}}";
  // An empty file is damaged, unlike a missing one, which is no record. The entry for the other
  // folder is well formed but for the text after its closing brace, so the whole file has to
  // parse, not just its beginning. Sizes of -1 and 1.5 are refused rather than converted.
  const std::vector<std::string> damaged = {
      "",
      "{",
      "not json",
      "[]",
      "{\"format\":2,\"installations\":{}}",
      "{\"format\":256,\"installations\":{}}",
      "{\"installations\":{}}",
      other_folder + " x",
      "{\"format\":1,\"installations\":{\"" + key() + "\":{\"version\":\"v\",\"files\":[{\"path\":\"a\","
          "\"source\":\"updates\",\"size\":-1,\"hash\":\"aa\"}]}}}",
      "{\"format\":1,\"installations\":{\"" + key() + "\":{\"version\":\"v\",\"files\":[{\"path\":\"a\","
          "\"source\":\"updates\",\"size\":1.5,\"hash\":\"aa\"}]}}}",
      "{\"format\":1,\"installations\":{\"" + key() + "\":{\"version\":\"v\"}}}",
      "\xff\xfe",
  };
  for (const std::string& text : damaged) {
    write_text(catalog_path(), text);
    auto version = read();
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error().message, kInconsistentUpdateRecord) << text;
    // A failed read leaves the damaged bytes in place; only a write replaces them.
    EXPECT_EQ(read_text(catalog_path()), text);

    record("v3", sample_list());
    // The whole text is compared, so nothing of the damaged catalog may survive, not even the
    // readable entry for /elsewhere.
    EXPECT_EQ(catalog_text(), catalog_json(key(), "v3")) << text;
  }
}

// A catalog whose content cannot be taken is replaced by the next write, which says in the
// activity log what it set aside and why: one past the read bound too, which no write could
// replace before, so that no folder could be recorded again. An empty file held nothing to lose.
TEST_F(UpdateCatalogTest, ACatalogThatCannotBeTakenIsReplacedByAWriteThatSaysSo) {
  const std::string start =
      "The installed game update record " + path_text(catalog_path()) + " was set aside because ";
  const std::string end =
      "; a new one replaced it, and every other game folder it recorded needs a Quick Repair before its next update.";
  const testing::UntakenFile cases[] = {
      {"not a record", [](const fs::path& at) { write_text(at, "{\"format\":1,"); },
       "it is not an installed game update record: ", false},
      {"another format", [](const fs::path& at) { write_text(at, "{\"format\":2,\"installations\":{}}"); },
       "it is a record of format 2, not 1"},
      {"past the bound", [](const fs::path& at) { testing::place_past_bound(at, kUpdateCatalogReadLimit); },
       "it could not be read: the file is larger than 64 MiB, more than a file of its kind holds"},
      {"empty", [](const fs::path& at) { write_text(at, ""); }, ""},
  };
  const fs::path log_path = scratch / "data" / kSavedDataLogName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed so that the entries read below come from this case's write alone. In the
    // first round there may be none, which fs::remove does not treat as an error.
    fs::remove(log_path);
    c.place(catalog_path());
    auto written = record_installed_update(app(), game(), "v3", sample_list(), "enUS");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(catalog_text(), catalog_json(key(), "v3"));
    testing::expect_told(testing::log_entries(read_text(log_path)), c, start, end);
  }
}

TEST_F(UpdateCatalogTest, InconsistentEntriesOfTheFolder) {
  // This leaves three braces open: the document, the installations and the folder's entry. The
  // "]}}}" in with_files closes the file array and then those three.
  const std::string lead = "{\"format\":1,\"installations\":{\"" + key() + "\":{\"version\":";
  const auto with_files = [&](const std::string& version, const std::string& files) {
    return lead + "\"" + version + "\",\"files\":[" + files + "]}}}";
  };
  const auto file = [](const std::string& path) {
    return "{\"path\":\"" + path + "\",\"source\":\"updates\",\"size\":1,\"hash\":\"aa\"}";
  };
  // A blank version, a path leading out of the game folder, and one file listed twice. In the
  // last, the JSON text data\\patch-a.mpq decodes to data\patch-a.mpq, which is Data/Patch-A.MPQ
  // once separators and letter case are set aside.
  const std::vector<std::string> cases = {
      with_files("  ", ""),
      with_files("v", file("../outside.MPQ")),
      with_files("v", file("Data/Patch-A.MPQ") + "," + file("data\\\\patch-a.mpq")),
  };
  for (const std::string& text : cases) {
    write_text(catalog_path(), text);
    auto version = read();
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error().message, kInconsistentUpdateRecord) << text;
  }
}

TEST_F(UpdateCatalogTest, SpellingsOfOneFolderMustAgreeAndTheNextWriteKeepsOne) {
  // The same folder in other letter case and with a trailing separator.
  std::string upper = game().string();
  // The cast to unsigned char matters for paths with bytes above 127, since std::toupper is
  // undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // dump() returns the path escaped and already in quotes, so it can stand as a JSON key without
  // adding any.
  const std::string first = nlohmann::json(game().string()).dump();
  const std::string second = nlohmann::json(upper + "/").dump();
  const std::string agreeing = "{\"format\":1,\"installations\":{" + first + ":" + entry_json("v1") +
                               "," + second + ":" + entry_json("v1") + "}}";
  write_text(catalog_path(), agreeing);
  ASSERT_TRUE(read());
  EXPECT_EQ(*read(), "v1");

  const std::string disagreeing = "{\"format\":1,\"installations\":{" + first + ":" + entry_json("v1") +
                                  "," + second + ":" + entry_json("v2") + "}}";
  write_text(catalog_path(), disagreeing);
  // With v1 under one spelling and v2 under the other, the read picks neither.
  ASSERT_FALSE(read());
  EXPECT_EQ(read().error().message, kInconsistentUpdateRecord);

  record("v3", sample_list());
  // Both old keys must go, leaving a single entry under the normalized key.
  EXPECT_EQ(catalog_text(), catalog_json(key(), "v3"));
}

TEST_F(UpdateCatalogTest, OtherFoldersAreKeptAndStaleTemporaryFilesDoNotBlock) {
  record("v1", sample_list());
  write_text(scratch / "data" / ("." + std::string(kUpdateCatalogFileName) + ".12345.tmp"), "stale");
  ASSERT_TRUE(write_receipts(catalog_path(), "/games/second", "w1", sample_list(), "enUS"));
  record("v2", sample_list());
  // Moving the first folder from v1 to v2 must not disturb w1 of the second.
  EXPECT_EQ(*read(), "v2");
  EXPECT_EQ(*read_installed_update(catalog_path(), "/games/second"), "w1");
  // Only the stale temporary file is left beside the catalog.
  EXPECT_EQ(testing::folder_names(scratch / "data"),
            (std::vector<std::string>{"." + std::string(kUpdateCatalogFileName) + ".12345.tmp",
                                      std::string(kUpdateCatalogFileName)}));
}

TEST_F(UpdateCatalogTest, ACatalogThatCannotBeReadIsReportedAndKept) {
  // A directory at the catalog's path makes reading fail even for root, who would pass a mere
  // permission check.
  fs::create_directories(catalog_path());
  auto version = read();
  ASSERT_FALSE(version);
  EXPECT_TRUE(version.error().message.starts_with("Could not read the installed game update record: "))
      << version.error();
  EXPECT_TRUE(version.error().message.ends_with(". Run Quick Repair after restoring access to the record."));
  // The write reads the catalog first, so it fails here with its own message instead of replacing
  // what it could not read, as it does with damaged text.
  auto written = write_receipts(catalog_path(), game(), "v1", sample_list(), "enUS");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("Could not read the game update receipts: ")) << written.error();
  EXPECT_TRUE(fs::is_directory(catalog_path()));
}

}  // namespace
}  // namespace velmoran
