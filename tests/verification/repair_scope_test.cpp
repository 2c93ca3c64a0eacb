/*
 * Tests how an interrupted repair is picked up again, which rests on two files. The verification
 * cache holds a scope: the expected files by key, those already completed, and a generation that
 * names the scope. The repair progress record ties a folder, mode and version to such a
 * generation. RepairScopes works on the scope alone and RepairProgress adds the record on top, so
 * its tests can make the two disagree. Most steps open a fresh run cache, so state passes between
 * them through the files on disk, as it does between runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "game_folder/path_keys.hpp"
#include "records/records_json.hpp"
#include "support/client_fixture.hpp"
#include "support/scratch.hpp"
#include "support/told_entries.hpp"
#include "verification/repair_progress.hpp"
#include "verification/repair_scope.hpp"
#include "verification/repair_scope_support.hpp"
#include "verification/verification_cache.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Lower-case on purpose: tests pass the same digest in capitals to show that case does not count.
const std::string kHash(64, 'a');

// The parsed path is dereferenced without a check, so pass only paths that HostedPath accepts. The
// entry keeps the spelling as given, which lets a test list one file under different spellings.
ExpectedFile file(const std::string& path, std::uint64_t size = 10, std::string hash = kHash) {
  return ExpectedFile{*HostedPath::parse(path), kUpdatesSource, FileEntry{.path = path, .size = size, .hash = std::move(hash)}};
}

class RepairScopes : public testing::ScratchTest {
 protected:
  fs::path cache_path = scratch / "verified-file-hashes-v1.json";
  fs::path game = scratch / "Game";
  void SetUp() override { fs::create_directories(game); }

  // Opens the scope through a new run cache and expects the save to succeed, so callers can load
  // the cache file straight afterwards. A test of a failing save has to call
  // begin_repair_verification_scope itself.
  RepairScopeStart begin(const std::vector<ExpectedFile>& files, std::optional<std::string> generation) {
    RepairScopeStart started = testing::open_repair_scope(cache_path, game, files, generation);
    EXPECT_TRUE(started.saved) << started.saved.error();
    return started;
  }
  // Builds the key from the resolved game root, as the scope does; a key made from another form of
  // the root might not be found in it.
  std::string key(std::string_view relative) { return verification_cache_key(resolve_cache_root(game), relative); }
};

TEST_F(RepairScopes, ResumesOnlyTheSameFilesWithTheSameGeneration) {
  const std::vector<ExpectedFile> files = {file("Data/Patch-A.MPQ"), file("Velmoran.exe", 20)};
  const RepairScopeStart first = begin(files, std::nullopt);
  EXPECT_FALSE(first.resumed);
  EXPECT_EQ(first.generation.size(), 32u);
  EXPECT_EQ(first.generation.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Completes one file the way a repair would, by loading, marking and saving. The bytes are then
  // kept, so that the resume below can be shown to leave the file's content unchanged.
  VerificationCache cache = load_verification_cache(cache_path);
  EXPECT_TRUE(mark_completed_in_repair_scope(cache, key("Data/Patch-A.MPQ"), kHash, 10));
  ASSERT_TRUE(save_verification_cache(cache_path, cache));
  const std::string bytes = read_text(cache_path);

  // Same files (hash case and blanks do not count), same generation: resumed, file untouched.
  std::vector<ExpectedFile> respelled = {file("Data\\Patch-A.MPQ", 10, " " + std::string(64, 'A')),
                                           file("./Velmoran.exe", 20)};
  // The paths are respelled as well: a backslash in one and a leading ./ in the other still lead
  // to the keys of the first list.
  const RepairScopeStart again = begin(respelled, first.generation);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.generation, first.generation);
  EXPECT_EQ(read_text(cache_path), bytes);
  EXPECT_TRUE(is_completed_in_repair_scope(load_verification_cache(cache_path), key("Data/Patch-A.MPQ"), kHash, 10));

  // Names the kind of generation to ask for, not its value, because each case opens a new scope
  // and the stored generation is known only inside the loop.
  enum class Asked { None, Empty, Other, Stored };
  struct Case {
    const char* name;
    std::vector<ExpectedFile> files;
    Asked generation;
  };
  // Each case differs from the stored scope in one respect. The first three keep the files and
  // change the generation; the last two ask for the right generation with other files. So a resume
  // needs both to match.
  const std::vector<Case> cases = {
      {"no generation", files, Asked::None},
      {"empty generation", files, Asked::Empty},
      {"another generation", files, Asked::Other},
      {"a size one byte off", {file("Data/Patch-A.MPQ", 11), file("Velmoran.exe", 20)}, Asked::Stored},
      {"a file more", {file("Data/Patch-A.MPQ"), file("Velmoran.exe", 20), file("x.MPQ")}, Asked::Stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scope with a completed file to lose.
    const std::string stored = begin(files, std::nullopt).generation;
    // Loaded again because begin has just written a new scope; saving the older copy would put the
    // previous scope back. Without the saved mark, the check for an empty completed set would
    // prove nothing.
    cache = load_verification_cache(cache_path);
    mark_completed_in_repair_scope(cache, key("Data/Patch-A.MPQ"), kHash, 10);
    ASSERT_TRUE(save_verification_cache(cache_path, cache));

    std::optional<std::string> asked;
    if (c.generation == Asked::Empty) asked = "";
    if (c.generation == Asked::Other) asked = std::string(32, '0');
    if (c.generation == Asked::Stored) asked = stored;
    const RepairScopeStart fresh = begin(c.files, asked);
    EXPECT_FALSE(fresh.resumed);
    EXPECT_NE(fresh.generation, stored);
    // Read back from disk: the new scope has replaced the old one there, and the completed file
    // went with it.
    EXPECT_TRUE(load_verification_cache(cache_path).repair->completed.empty());
  }
}

TEST_F(RepairScopes, CompletionNeedsAnExpectedKeyWithTheSameHashAndSize) {
  // The two paths differ only in case and share one key, so the second listing, with hash b and
  // size 12, overwrites the first.
  begin({file("Data/Patch-A.MPQ"), file("data/patch-a.mpq", 12, std::string(64, 'b'))}, std::nullopt);
  VerificationCache cache = load_verification_cache(cache_path);
  const std::string k = key("Data/Patch-A.MPQ");
  ASSERT_EQ(cache.repair->expected.size(), 1u);  // the later listing of the path counts
  EXPECT_EQ(cache.repair->expected.at(k), (ExpectedHashAndSize{std::string(64, 'b'), 12}));

  // The hash belongs to the listing that was overwritten, so it is refused although the size of 12
  // is right. The next line has a key the scope does not expect.
  EXPECT_FALSE(mark_completed_in_repair_scope(cache, k, kHash, 12));
  EXPECT_FALSE(mark_completed_in_repair_scope(cache, key("Other.MPQ"), kHash, 12));
  // Capitals are accepted here. The same mark again returns false because the file is already
  // completed, and the set still holds one entry.
  EXPECT_TRUE(mark_completed_in_repair_scope(cache, k, std::string(64, 'B'), 12));
  EXPECT_FALSE(mark_completed_in_repair_scope(cache, k, std::string(64, 'b'), 12));
  EXPECT_EQ(cache.repair->completed.size(), 1u);
  EXPECT_TRUE(is_completed_in_repair_scope(cache, k, std::string(64, 'b'), 12));
  EXPECT_FALSE(is_completed_in_repair_scope(cache, k, std::string(64, 'b'), 13));
}

TEST_F(RepairScopes, AnUnsafePathIsNeverInAScopeAndAScopeThatCannotBeSavedStillHoldsForTheRun) {
  // An unsafe path is refused where the expected list is made, so no scope is ever opened for it.
  EXPECT_EQ(expected_client_files({{}, {testing::hosted_entry("../x.MPQ")}}, "enUS").error().message,
            "Manifest path escapes game directory: ../x.MPQ");
  // The refusal came before any run cache was opened, so nothing was written.
  EXPECT_FALSE(fs::exists(cache_path));
  // The folder gone does not exist, so the save fails while the scope stays in the run's memory.
  RunVerificationCache run(scratch / "gone" / "c.json");
  const RepairScopeStart started = begin_repair_verification_scope(run, game, {file("x.MPQ")}, std::nullopt);
  ASSERT_FALSE(started.saved);
  EXPECT_TRUE(started.saved.error().message.starts_with("Could not save verified file results to "))
      << started.saved.error().message;
  ASSERT_TRUE(run.cache().repair);
  EXPECT_EQ(run.cache().repair->generation, started.generation);
  // Asked again within the run, the scope is the one it opened.
  const RepairScopeStart again = begin_repair_verification_scope(run, game, {file("x.MPQ")}, started.generation);
  // The resume finds the scope in memory. It reports saved although the folder is still missing,
  // so it does not depend on another write.
  EXPECT_TRUE(again.resumed);
  EXPECT_TRUE(again.saved);
}

// ---- the repair progress record -------------------------------------------------------------------

class RepairProgress : public RepairScopes {
 protected:
  fs::path progress_path = scratch / "repair-progress-v1.json";
  // By the rules of select_repair_files, a quick repair takes only Patch-A from this list and a
  // full one only Wow.exe, so a change of mode also changes the files in scope.
  ListDistributionResult list{{testing::entry_with_hash("Data\\Patch-A.MPQ", kHash, 10),
                               testing::entry_with_hash("Wow.exe", kHash, 10)},
                              {}};

  // Returns whether the files must be hashed afresh, using a new run cache on each call. An error
  // is reported and comes back as false, so a test that expects false relies on the checks in here
  // to notice it.
  bool prepare(std::string_view mode, std::string_view version, bool invalidate, const fs::path& folder) {
    auto expected = expected_client_files(list, "enUS");
    EXPECT_TRUE(expected.has_value()) << expected.error();
    if (!expected) return false;
    RunVerificationCache cache(cache_path);
    auto full = prepare_repair_progress(progress_path, cache, folder, mode, version, *expected, "enUS", invalidate);
    EXPECT_TRUE(full.has_value()) << full.error();
    return full.value_or(false);
  }
  // Read from disk each time. A record that cannot be read gives the generation of a default
  // RepairScope instead of stopping the test.
  std::string generation() { return read_repair_progress(progress_path).value_or(RepairScope{}).generation; }
};

TEST_F(RepairProgress, ResumesTheSameRepairAndStartsAfreshForAnotherOne) {
  EXPECT_TRUE(prepare("quick", "1.0", true, game));
  const std::string first = generation();
  // The root is stored as a normalized folder key, which is why the trailing slash below still
  // finds the same repair.
  EXPECT_EQ(read_text(progress_path), to_json(RepairScope{normalize_folder_key(game), "quick", "1.0", first}));

  // The same repair, the folder spelled differently: resumed, so nothing must be hashed again.
  EXPECT_FALSE(prepare("quick", "1.0", true, game.string() + "/"));
  EXPECT_EQ(generation(), first);

  // Each step changes one thing against the record left by the step before, so the order of these
  // calls matters.
  EXPECT_TRUE(prepare("full", "1.0", true, game));  // another mode
  EXPECT_NE(generation(), first);
  const std::string full_generation = generation();
  EXPECT_TRUE(prepare("full", "1.1", true, game));  // another version
  EXPECT_NE(generation(), full_generation);
  EXPECT_FALSE(prepare("full", "1.2", false, game));  // invalidate false never forces hashing

  // A matching record whose scope was replaced meanwhile starts a new generation.
  const std::string recorded = generation();
  // Opens another scope in the same cache file and leaves the progress record alone. The record
  // still matches folder, mode and version, but names a generation the cache no longer holds.
  begin({file("Other.MPQ")}, std::nullopt);
  EXPECT_TRUE(prepare("full", "1.2", true, game));
  EXPECT_NE(generation(), recorded);
}

TEST_F(RepairProgress, QuickRepairCoversServiceFilesAndFullRepairTheRepairableStockFiles) {
  ListDistributionResult mixed{{testing::entry_with_hash("Wow.exe", kHash), testing::entry_with_hash("Velmoran.exe", kHash),
                                testing::entry_with_hash("Data/enUS/locale-enUS.MPQ", kHash),
                                testing::entry_with_hash("Data/Patch-A.MPQ", kHash)},
                               {}};
  auto expected = expected_client_files(mixed, "enUS");
  ASSERT_TRUE(expected);
  auto paths = [](const std::vector<ExpectedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path.relative());
    return out;
  };
  // The two selections share no file and keep the list's order: the service's own files for a
  // quick repair, stock files for a full one.
  EXPECT_EQ(paths(select_repair_files(*expected, false, "enUS")), (std::vector<std::string>{"Velmoran.exe", "Data/Patch-A.MPQ"}));
  EXPECT_EQ(paths(select_repair_files(*expected, true, "enUS")),
            (std::vector<std::string>{"Wow.exe", "Data/enUS/locale-enUS.MPQ"}));
}

// A record that is there but cannot be taken is replaced by the repair's own, which says so: the
// repair it may have recorded starts over. An empty file held nothing.
TEST_F(RepairProgress, ARecordThatCannotBeTakenIsReplacedByOneThatSaysSo) {
  const std::string start = "The repair progress record " + path_text(progress_path) + " was set aside because ";
  const std::string end = "; a new one replaced it, and a repair it recorded as under way starts over.";
  const testing::UntakenFile cases[] = {
      {"not a record", [](const fs::path& at) { write_text(at, "{\"root\":"); }, "it is not a repair progress record: ",
       false},
      {"past the bound", [](const fs::path& at) { testing::place_past_bound(at, kRepairProgressReadLimit); },
       "it could not be read: the file is larger than 1 MiB, more than a file of its kind holds"},
      {"empty", [](const fs::path& at) { write_text(at, ""); }, ""},
  };
  auto expected = expected_client_files(list, "enUS");
  ASSERT_TRUE(expected) << expected.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the good record left by the previous case, so each case starts from a file that
    // cannot be taken.
    c.place(progress_path);
    std::vector<std::string> told;
    RunVerificationCache cache(cache_path);
    auto full = prepare_repair_progress(progress_path, cache, game, "quick", "1.0", *expected, "enUS", true,
                                        [&](const std::string& entry) { told.push_back(entry); });
    ASSERT_TRUE(full) << full.error();
    // With no usable record there is nothing to resume, so everything must be hashed again, even
    // though an earlier case left a scope in the cache.
    EXPECT_TRUE(*full);
    EXPECT_EQ(read_text(progress_path), to_json(RepairScope{normalize_folder_key(game), "quick", "1.0", generation()}));
    testing::expect_told(told, c, start, end);
  }
}

TEST_F(RepairProgress, RecordsAreReadStrictlyAndClearedOnlyForTheirOwnRepair) {
  const std::string record = to_json(RepairScope{"/games/wow", "quick", "1.0", std::string(32, 'a')});
  struct Case {
    std::string text;
    bool readable;
  };
  // Blanks around the record are allowed, and so is an array with the fields in the order root,
  // mode, version, generation. Trailing text, a missing field, a repeated key, a number for a
  // string and an empty file are refused.
  const std::vector<Case> cases = {
      {record, true},
      {" " + record + "\r\n", true},
      {"[\"/games/wow\",\"quick\",\"1.0\",\"" + std::string(32, 'a') + "\"]", true},
      {record + "x", false},
      {"{\"root\":\"/games/wow\",\"mode\":\"quick\"}", false},
      {"{\"root\":\"a\",\"root\":\"a\",\"mode\":\"quick\",\"version\":\"1.0\",\"generation\":\"\"}", false},
      {"{\"root\":1,\"mode\":\"quick\",\"version\":\"1.0\",\"generation\":\"\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(progress_path, c.text);
    EXPECT_EQ(read_repair_progress(progress_path).has_value(), c.readable);
  }

  // The generation is left empty because clearing goes by folder, mode and version.
  write_text(progress_path, to_json(RepairScope{normalize_folder_key(game), "quick", "1.0", ""}));
  // Leaving another repair's record in place counts as success, as does finding no record at all,
  // so the result tells only of failures.
  EXPECT_TRUE(clear_repair_progress(progress_path, game, "quick", "1.1"));
  EXPECT_TRUE(fs::exists(progress_path));  // another version's record stays
  EXPECT_TRUE(clear_repair_progress(progress_path, game.string() + "/", "quick", "1.0"));
  EXPECT_FALSE(fs::exists(progress_path));
  EXPECT_TRUE(clear_repair_progress(progress_path, game, "quick", "1.0"));  // already gone
}

}  // namespace
}  // namespace velmoran
