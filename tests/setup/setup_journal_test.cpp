/*
 * Exercises the setup journal functions on real folders in a scratch directory: opening for a new
 * install or a clone, saving, removing, and clearing leftovers. The tests typically arrange a
 * destination on disk, make the call, then compare the returned value or message and whatever
 * names and bytes remain. Refusals are told apart by their message text, which separates an
 * occupied folder, a foreign record, a damaged one and an older one. Results are asserted before
 * being dereferenced, because a failed one carries an error instead of a journal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "game_folder/path_keys.hpp"
#include "records/records_json.hpp"
#include "setup/setup_journal.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// A prefix: the full message goes on with the destination path and a closing advice. The two texts
// below are compared whole.
constexpr std::string_view kContainsFiles = "The destination folder already contains files: ";
constexpr std::string_view kDamaged = "The incomplete setup record is damaged. Choose an empty destination folder.";
constexpr std::string_view kOlder =
    "This incomplete clone was created by an older launcher and cannot be matched to its source. Choose an empty "
    "clone folder.";

// SetUp creates the source but leaves the destination missing, so a test that needs that folder
// makes it itself, directly or by writing a file into it.
class SetupJournalTest : public testing::ScratchTest {
 protected:
  fs::path destination() const { return scratch / "dest"; }
  fs::path source() const { return scratch / "source"; }
  void SetUp() override { fs::create_directories(source()); }
  void store(std::string_view text) { testing::write_text(destination() / kSetupJournalName, text); }
  // fs::canonical throws for a path that does not exist, so this depends on SetUp having created
  // the source. The result is the form in which an opened clone journal must carry its source.
  std::string source_key() const { return normalize_folder_key(fs::canonical(source())); }
  Result<SetupJournal> open_new() { return open_setup_journal(destination(), kNewMode, std::nullopt); }
  Result<SetupJournal> open_clone() { return open_setup_journal(destination(), kCloneMode, source()); }
};

TEST_F(SetupJournalTest, MissingOrEmptyDestinationGivesANewJournalAndWritesNothing) {
  auto missing = open_clone();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, new_setup_journal(kCloneMode, source_key()));
  // Opening must not create the folder as a side effect; the new journal exists in memory until it
  // is saved.
  EXPECT_FALSE(fs::exists(destination()));

  fs::create_directories(destination());
  auto empty = open_new();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, new_setup_journal(kNewMode, std::nullopt));
  EXPECT_TRUE(fs::is_empty(destination()));
}

TEST_F(SetupJournalTest, AnyEntryWithoutAJournalIsRefused) {
  // An empty folder, a hidden file, and a file far from the client folders all count.
  for (std::string_view entry : {"Sub/", ".hidden", "Interface/AddOns/x.lua"}) {
    // Each entry has to cause the refusal alone, and the count of one below would fail if the
    // previous entry were still there.
    fs::remove_all(destination());
    // A trailing slash in the table marks a folder to create; the other entries become files.
    if (entry.ends_with('/')) {
      fs::create_directories(destination() / entry);
    } else {
      testing::write_text(destination() / entry, "mine");
    }
    auto opened = open_new();
    ASSERT_FALSE(opened) << entry;
    EXPECT_EQ(opened.error().message, std::string(kContainsFiles) + destination().string() +
                                          ". Choose an empty folder or the matching incomplete installation.");
    EXPECT_EQ(testing::folder_names(destination()).size(), 1u);
  }
}

// What a killed run of the launcher leaves (a journal's temporary file, a write probe) never
// makes a folder someone else's, and the next run removes exactly those; anything else named
// nearly so is the player's.
TEST_F(SetupJournalTest, TheLaunchersOwnLeftoversDoNotOccupyTheFolder) {
  // A leftover's name is one of two dotted prefixes, sixteen lowercase hex digits and ".tmp". The
  // names in the second list each break one part of that: uppercase digits, three digits instead
  // of sixteen, another extension, no leading dot.
  const std::vector<std::string> ours = {".velmoran-setup-record-0123456789abcdef.tmp",
                                         ".velmoran-write-check-fedcba9876543210.tmp"};
  const std::vector<std::string> theirs = {".velmoran-setup-record-0123456789ABCDEF.tmp",
                                           ".velmoran-setup-record-123.tmp", ".velmoran-write-check-fedcba9876543210.txt",
                                           "velmoran-write-check-fedcba9876543210.tmp"};
  fs::create_directories(destination());
  // These stay in place through the loop below, so every refusal there is due to the one extra
  // name.
  for (const std::string& name : ours) testing::write_text(destination() / name, "left");
  auto opened = open_new();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, new_setup_journal(kNewMode, std::nullopt));
  for (const std::string& name : theirs) {
    testing::write_text(destination() / name, "mine");
    auto refused = open_new();
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(refused.error().message.starts_with(kContainsFiles)) << name << ": " << refused.error();
    fs::remove(destination() / name);
  }
  // A folder or a link that carries our name is not ours either.
  fs::create_directory(scratch / "elsewhere");
  // The name fits the pattern exactly, so the refusal can only come from the entry being a link.
  // It is removed before the folder case so that the two are tested separately; fs::remove takes
  // away the link and not its target.
  fs::create_directory_symlink(scratch / "elsewhere", destination() / ".velmoran-write-check-0000000000000001.tmp");
  EXPECT_FALSE(open_new());
  fs::remove(destination() / ".velmoran-write-check-0000000000000001.tmp");
  // This folder is left standing on purpose: the cleanup below has to pass over it, which is why
  // its name is added to the kept list.
  fs::create_directory(destination() / ".velmoran-setup-record-0000000000000002.tmp");
  EXPECT_FALSE(open_new());

  for (const std::string& name : theirs) testing::write_text(destination() / name, "mine");
  remove_setup_leftovers(destination());
  std::vector<std::string> kept = theirs;
  kept.push_back(".velmoran-setup-record-0000000000000002.tmp");
  // The names are compared as an ordered list, and the added folder name would otherwise stand at
  // the end.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::folder_names(destination()), kept);
}

TEST_F(SetupJournalTest, ADestinationThatIsAFileCannotBeInspected) {
  testing::write_text(destination(), "a file");
  // Both modes run before the loop body starts, so the final read shows that neither of them
  // changed the file.
  for (auto opened : {open_new(), open_clone()}) {
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.starts_with("Could not inspect the destination: ")) << opened.error();
  }
  EXPECT_EQ(testing::read_text(destination()), "a file");
}

TEST_F(SetupJournalTest, StoredFormsAndTheirOutcome) {
  fs::create_directories(destination());
  const std::string key = source_key();
  // Spells the source in capitals with a slash at the end. A stored source in this form must still
  // match, and the opened journal must report the normalized key instead of this spelling.
  std::string upper_source = fs::canonical(source()).string() + "/";
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold for non-ASCII path bytes.
  for (char& c : upper_source) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::optional<std::string> new_error;    // none: accepted for "new"
    std::optional<std::string> clone_error;  // none: accepted for "clone"
  };
  const std::string foreign(kForeignSetupMessage);
  // One complete entry for a copied file. The duplicate-key case uses it twice under "a", so the
  // repeated key is the sole reason for that record to count as damaged.
  const std::string copy =
      R"({"source_size":1,"source_modified":"SystemTime { intervals: 5 }","target_hash":")" + std::string(64, 'a') + "\"}";
  // The bare words are accepted as records too, but only when exact: "new" opens, "new" with a
  // newline is damaged. In the JSON form a missing source equals null, and unknown fields and
  // trailing whitespace are tolerated, while trailing text, repeated keys and incomplete entries
  // are damage. Version 2 is well formed and therefore foreign, whereas version -1 is damaged. A
  // clone record without a source matches neither mode.
  const std::vector<Case> cases = {
      {"new", std::nullopt, std::string(kDamaged)},
      {"clone", std::string(kOlder), std::string(kOlder)},
      {R"({"version":1,"mode":"new","source":null,"completed":{}})", std::nullopt, foreign},
      {R"({"version":1,"mode":"new","completed":{}})" "\r\n \t", std::nullopt, foreign},
      {R"({"version":2,"mode":"new","source":null,"completed":{}})", foreign, foreign},
      {R"({"version":1,"mode":"clone","source":")" + upper_source + R"(","completed":{}})", foreign, std::nullopt},
      {R"({"version":1,"mode":"clone","source":")" + key + R"(","completed":{},"extra":[1]})", foreign, std::nullopt},
      {R"({"version":1,"mode":"clone","completed":{}})", foreign, foreign},
      {R"({"version":1,"mode":"new","mode":"new","source":null,"completed":{}})", std::string(kDamaged),
       std::string(kDamaged)},
      {R"({"version":-1,"mode":"new","source":null,"completed":{}})", std::string(kDamaged), std::string(kDamaged)},
      {R"({"version":1,"mode":"clone","source":")" + key + R"(","completed":{"a":)" + copy + R"(,"a":)" + copy + "}}",
       std::string(kDamaged), std::string(kDamaged)},
      {R"({"version":1,"mode":"new","source":null,"completed":{"a":{"source_size":1}}})", std::string(kDamaged),
       std::string(kDamaged)},
      {R"([1,"new",null,{}])", std::string(kDamaged), std::string(kDamaged)},
      {R"({"version":1,"mode":"new","source":null,"completed":{}} x)", std::string(kDamaged), std::string(kDamaged)},
      {"", std::string(kDamaged), std::string(kDamaged)},
      {"new\n", std::string(kDamaged), std::string(kDamaged)},
  };
  for (const Case& c : cases) {
    store(c.text);
    // Both modes open the same stored text in turn, which is valid only because opening leaves the
    // record as it was.
    auto as_new = open_new();
    auto as_clone = open_clone();
    if (c.new_error) {
      ASSERT_FALSE(as_new) << c.text;
      EXPECT_EQ(as_new.error().message, *c.new_error) << c.text;
    } else {
      EXPECT_TRUE(as_new) << c.text << ": " << as_new.error();
    }
    if (c.clone_error) {
      ASSERT_FALSE(as_clone) << c.text;
      EXPECT_EQ(as_clone.error().message, *c.clone_error) << c.text;
    } else {
      ASSERT_TRUE(as_clone) << c.text << ": " << as_clone.error();
      EXPECT_EQ(as_clone->source, key);
    }
    // Reading never rewrites the record.
    EXPECT_EQ(testing::read_text(destination() / kSetupJournalName), c.text);
  }
}

TEST_F(SetupJournalTest, AnOversizedRecordIsDamaged) {
  fs::create_directories(destination());
  std::string text = R"({"version":1,"mode":"new","source":null,"completed":{}})";
  // Trailing whitespace is accepted in a record of normal size, so the length alone must cause the
  // refusal: the padding equals the limit and the JSON before it pushes the total over.
  text.append(kSetupJournalMaxBytes, ' ');
  store(text);
  auto opened = open_new();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, kDamaged);
}

TEST_F(SetupJournalTest, SaveWritesTheCompactFormAndLeavesOtherFilesAlone) {
  fs::create_directories(destination());
  // The name fits the leftover pattern, yet saving must not tidy it away; that is left to
  // remove_setup_leftovers.
  testing::write_text(destination() / ".velmoran-setup-record-0000000000000001.tmp", "someone else's");
  SetupJournal journal = new_setup_journal(kCloneMode, "c:/games/wow");
  journal.completed["data/a.mpq"] = CompletedCopy{12, "SystemTime { intervals: 5 }", std::string(64, 'a')};
  ASSERT_TRUE(save_setup_journal(destination(), journal));
  EXPECT_EQ(testing::read_text(destination() / kSetupJournalName),
            R"({"version":1,"mode":"clone","source":"c:/games/wow","completed":{"data/a.mpq":{"source_size":12,)"
            R"("source_modified":"SystemTime { intervals: 5 }","target_hash":")" + std::string(64, 'a') + R"("}}})");
  // Exactly two names: the save leaves no temporary file of its own behind. Passing data() on
  // works only while the journal name is null-terminated.
  EXPECT_EQ(testing::folder_names(destination()),
            (std::vector<std::string>{kSetupJournalName.data(), ".velmoran-setup-record-0000000000000001.tmp"}));

  // The second record is shorter than the first, so the exact comparison would expose any
  // remaining tail of the old text.
  ASSERT_TRUE(save_setup_journal(destination(), new_setup_journal(kNewMode, std::nullopt)));
  EXPECT_EQ(testing::read_text(destination() / kSetupJournalName),
            R"({"version":1,"mode":"new","source":null,"completed":{}})");
  auto reopened = open_new();
  ASSERT_TRUE(reopened) << reopened.error();
}

// A destination that is a link by the time the journal is written, removed or tidied leads
// nowhere: what lies behind the link stays as it was.
TEST_F(SetupJournalTest, ADestinationThatIsALinkLosesNothingBehindIt) {
  const fs::path behind = scratch / "behind";
  const std::string stale = ".velmoran-setup-record-0123456789abcdef.tmp";
  // The folder behind the link holds one file for each removal to find, a leftover and a journal,
  // so following the link would show up as a missing name.
  testing::write_text(behind / stale, "left");
  testing::write_text(behind / kSetupJournalName, "new");
  fs::create_directory_symlink(behind, destination());
  const std::string refused = "This destination contains a linked or redirected path: " + destination().string() +
                              ". Choose a folder without directory links.";

  // Saving reports the link as an error. The two removals after it are judged by what is still
  // behind the link.
  auto saved = save_setup_journal(destination(), new_setup_journal(kNewMode, std::nullopt));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, refused);
  remove_setup_leftovers(destination());
  remove_setup_journal(destination());
  EXPECT_EQ(testing::folder_names(behind), (std::vector<std::string>{kSetupJournalName.data(), stale}));
  EXPECT_EQ(testing::read_text(behind / kSetupJournalName), "new");
}

TEST_F(SetupJournalTest, RemovingTheJournalLeavesTheFolderAndItsOtherFiles) {
  fs::create_directories(destination());
  ASSERT_TRUE(save_setup_journal(destination(), new_setup_journal(kNewMode, std::nullopt)));
  testing::write_text(destination() / "Wow.exe", "game");
  remove_setup_journal(destination());
  EXPECT_EQ(testing::folder_names(destination()), std::vector<std::string>{"Wow.exe"});
  // Gone already, or never there: nothing to do.
  remove_setup_journal(destination());
  // A missing folder is accepted quietly, and the call must not create it either.
  remove_setup_journal(scratch / "missing");
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST_F(SetupJournalTest, SourceModifiedCountsWindowsIntervals) {
  EXPECT_EQ(source_modified_text({0, 0}), "SystemTime { intervals: 116444736000000000 }");
  // The pair is seconds and nanoseconds, counted in steps of 100 ns: one second adds 10000000 and
  // 100 ns adds 1, so 116444736000000000 becomes 116444736010000001.
  EXPECT_EQ(source_modified_text({1, 100}), "SystemTime { intervals: 116444736010000001 }");
  const fs::path file = scratch / "f";
  testing::write_text(file, "x");
  const std::string first = read_source_modified(file).value();
  EXPECT_EQ(read_source_modified(file).value(), first);
  // 100 ns is a single interval, the smallest change the text can express.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::nanoseconds(100));
  EXPECT_NE(read_source_modified(file).value(), first);
  auto missing = read_source_modified(scratch / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not inspect the copy source " + (scratch / "none").string() + ": "));
}

TEST(ClonePartPath, NamesAHiddenFileBesideTheTarget) {
  // The dot goes before the file name and the suffix after its extension, so "Wow.exe" becomes
  // ".Wow.exe.velmoran-clone.part" in the same folder, with letter case kept.
  EXPECT_EQ(clone_part_path("/g/Wow.exe"), fs::path("/g/.Wow.exe.velmoran-clone.part"));
  EXPECT_EQ(clone_part_path("/g/Data/enUS/locale-enUS.MPQ"), fs::path("/g/Data/enUS/.locale-enUS.MPQ.velmoran-clone.part"));
}

}  // namespace
}  // namespace velmoran
