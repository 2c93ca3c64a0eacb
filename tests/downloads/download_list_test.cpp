/*
 * Runs the checks made before a download starts against real folders in a scratch directory: list
 * preparation, space counting, the write probe and the hosted size sum. The fixture supplies the
 * game folder, the cache path and a cancel flag, and its prepare() reduces list preparation to
 * success or an error. Inputs are built as raw entries, or parsed into HostedFile where the
 * function under test takes those. Expected error messages are mostly compared word for word, so
 * rewording one in the launcher breaks the matching test.
 */
#include "downloads/download_list.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/unicode_text.hpp"
#include "downloads/download_space.hpp"
#include "game_folder/destination_guard.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::ScratchTest;
using testing::write_text;

// Sixty-four hex digits, the length of a SHA-256 hash in hex; the tests here depend on its form,
// not on matching any file's content.
const std::string kHash(64, 'a');

// The defaults form a well-formed entry, so a case spells out just the field it varies. Nothing is
// checked here, which lets malformed paths, hashes and sources reach the code under test.
FileToDownload entry(std::string path, std::uint64_t size = 10, std::string hash = kHash,
                     std::string source = "game-files") {
  return FileToDownload{std::move(path), std::move(source), size, std::move(hash)};
}

// Pass a path and size that HostedFile::parse accepts: EXPECT_TRUE records a failure without
// stopping, and the result is dereferenced right after it.
HostedFile hosted_file(std::string path, std::uint64_t size) {
  auto file = HostedFile::parse(entry(std::move(path), size));
  EXPECT_TRUE(file) << file.error();
  return std::move(*file);
}

class DownloadListTest : public ScratchTest {
 protected:
  fs::path game() const { return scratch / "game"; }
  fs::path cache() const { return scratch / "data" / "verified-file-hashes-v1.json"; }

  // Each call opens a new run cache on the same path and drops the prepared list, keeping success
  // or the error. The folder is created first, and calling this repeatedly in one test is fine
  // because an existing folder is no error.
  Status prepare(const std::vector<FileToDownload>& files) {
    fs::create_directories(game());
    RunVerificationCache run_cache(cache());
    auto prepared = prepare_download_list(game(), files, run_cache, create_silent_progress_reporter(flag));
    if (!prepared) return fail(prepared.error());
    return {};
  }

  // Handed to the reporter that prepare() creates, so a test that wants a cancelled run sets it
  // before the call.
  DownloadCancelFlag flag;
};

TEST_F(DownloadListTest, RefusesMalformedHashesAndSourcesNamingTheEntry) {
  struct Case {
    FileToDownload file;
    std::string message;  // empty: accepted
  };
  // Hashes are accepted with surrounding blanks and in upper case, but 63 or 65 digits, a non-hex
  // letter or an empty text are refused. Sources get no such leniency: a capital letter or a
  // trailing space is enough to refuse one. Messages repeat the path as the entry wrote it,
  // backslash included.
  const std::vector<Case> cases = {
      {entry("Data/a.MPQ", 1, "  " + kHash + "\t"), ""},
      {entry("Data/a.MPQ", 1, std::string(64, 'F')), ""},
      {entry("Data/a.MPQ", 1, std::string(63, 'a')), "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      {entry("Data/a.MPQ", 1, std::string(65, 'a')), "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      {entry("Data/a.MPQ", 1, std::string(63, 'a') + "g"), "Missing or invalid SHA-256 hash for Data/a.MPQ"},
      {entry("Data\\b.MPQ", 1, ""), "Missing or invalid SHA-256 hash for Data\\b.MPQ"},
      {entry("Data/a.MPQ", 1, kHash, "Updates"), "Invalid download source for Data/a.MPQ"},
      {entry("Data/a.MPQ", 1, kHash, "updates "), "Invalid download source for Data/a.MPQ"},
      {entry("../a.MPQ"), "Manifest path escapes game directory: ../a.MPQ"},
  };
  for (const auto& c : cases) {
    const auto result = prepare({c.file});
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.file.path << ": " << result.error();
    } else {
      // Must be fatal, because the next line reads the error, which a successful result does not
      // have.
      ASSERT_FALSE(result.has_value()) << c.file.path;
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(DownloadListTest, TheSameFileTwiceIsRefusedNamingTheLaterEntry) {
  struct Case {
    std::vector<FileToDownload> files;
    std::string named;
  };
  // Paths are compared without regard to case or separator style. The third pair is a capital and
  // a small a-umlaut in UTF-8, so folding ASCII letters alone would miss it. In the second pair
  // the later entry is written with a backslash, yet the message shows a forward slash.
  const std::vector<Case> cases = {
      {{entry("Data/a.MPQ"), entry("data/A.mpq")}, "data/A.mpq"},
      {{entry("Data/a.MPQ"), entry("Data\\a.MPQ")}, "Data/a.MPQ"},
      {{entry("Data/\xC3\x84.MPQ"), entry("Data/\xC3\xA4.MPQ")}, "Data/\xC3\xA4.MPQ"},
  };
  for (const auto& c : cases) {
    const auto result = prepare(c.files);
    ASSERT_FALSE(result.has_value()) << c.named;
    EXPECT_EQ(result.error().message,
              "The download list contains " + c.named + " more than once. Check the installation again.");
  }
}

// Not the same file twice: the later entry would be taken for the earlier one's part file.
TEST_F(DownloadListTest, ADestinationThatIsAnotherEntrysPartFileIsRefusedNamingBoth) {
  // Both list orders are covered, and the second pair also differs in letter case, so the clash
  // must be found whichever entry comes first and however it is spelled.
  const std::vector<std::pair<std::vector<FileToDownload>, std::string>> cases = {
      {{entry("Data/a.MPQ"), entry("Data/a.MPQ.part")}, "Data/a.MPQ.part"},
      {{entry("Data/a.MPQ.PART"), entry("Data/a.mpq")}, "Data/a.MPQ.PART"},
  };
  for (const auto& [files, part] : cases) {
    const auto result = prepare(files);
    ASSERT_FALSE(result.has_value()) << part;
    // The owner is whichever entry is not the part file: in the second pair files[0] is the part,
    // so the owner is Data/a.mpq.
    const std::string owner = files[0].path == part ? files[1].path : files[0].path;
    EXPECT_EQ(result.error().message, "The update server lists both " + owner + " and " + part +
                                          ", but the launcher downloads " + owner + " into " + part +
                                          " before it puts it in place; the update service must rename one of them "
                                          "before these files can be installed.");
  }
}

TEST_F(DownloadListTest, AnEmptyListSendsOnlyTheFinalReport) {
  fs::create_directories(game());
  auto app = testing::make_test_app(scratch / "data");
  RunVerificationCache run_cache(cache());
  // Uses the test app's reporter instead of the silent one, since the events it records are what
  // the test inspects.
  ASSERT_TRUE(prepare_download_list(game(), std::vector<HostedFile>{}, run_cache, create_progress_reporter(**app, (*app)->cancel_flag)));
  const auto reports = app->events.named("operation-progress");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].json()["processedFiles"], 0);
  EXPECT_EQ(reports[0].json()["totalFiles"], 0);
  EXPECT_EQ(reports[0].json()["phase"], "preparing");
}

TEST_F(DownloadListTest, ACancelStopsTheCheck) {
  flag.set(true);
  EXPECT_TRUE(prepare({entry("Data/a.MPQ")}).error().cancelled());
}

TEST_F(DownloadListTest, PartFilesCountTowardsTheBytesStillNeeded) {
  write_text(game() / "Data/a.MPQ.part", std::string(100, 'x'));
  write_text(game() / "Data/b.MPQ.part", std::string(300, 'x'));
  fs::create_directories(game() / "Data/c.MPQ.part");
  // a still needs 250 - 100 = 150. b has 300 bytes for a size of 250 and counts as 0 instead of
  // wrapping below zero. c has a folder at its part path, which saves nothing, so all 250 count. d
  // has no part file and needs its 7.
  auto needed = compute_required_space(game(), {hosted_file("Data/a.MPQ", 250), hosted_file("Data/b.MPQ", 250),
                                                hosted_file("Data/c.MPQ", 250), hosted_file("Data/d.MPQ", 7)});
  ASSERT_TRUE(needed) << needed.error();
  EXPECT_EQ(*needed, 150u + 0u + 250u + 7u);

  // Each size fits in 64 bits, but two halves make 2^64, which would wrap to 0 and pass as needing
  // no space.
  const std::uint64_t half = std::uint64_t{1} << 63;
  auto overflow = compute_required_space(game(), {hosted_file("Data/x.MPQ", half), hosted_file("Data/y.MPQ", half)});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "The required installation size is too large.");
}

// The clone counts the downloads it leaves without guarding them first: the count itself must
// refuse a destination or part file that leads elsewhere, before it reads the size found there.
TEST_F(DownloadListTest, TheSpaceCountRefusesADestinationOrPartFileThatLeadsElsewhere) {
  const fs::path elsewhere = scratch / "elsewhere";
  write_text(elsewhere / "big.part", std::string(300, 'x'));
  write_text(game() / "Data/plain.MPQ.part", std::string(100, 'x'));
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere, game() / "Data/enUS");
  VELMORAN_FILE_LINK_OR_SKIP(elsewhere / "big.part", game() / "Data/linked.MPQ.part");
  fs::create_hard_link(elsewhere / "big.part", game() / "Data/second-name.MPQ.part");
  // The path named is the link itself, not the file beneath it: for Data/enUS/x.MPQ the message
  // names Data/enUS.
  const auto redirected = [&](const char* relative) {
    return "This destination contains a linked or redirected path: " + path_text(game() / relative) +
           ". Choose a folder without directory links.";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Data/enUS/x.MPQ", redirected("Data/enUS")},
      {"Data/linked.MPQ", redirected("Data/linked.MPQ.part")},
      {"Data/second-name.MPQ", "This destination file is linked to another file: " +
                                   path_text(game() / "Data/second-name.MPQ.part") +
                                   ". Choose a separate copy location."},
  };
  for (const auto& [path, message] : cases) {
    // An ordinary entry with a resumable part file goes first, so the refusal has to come from the
    // second entry and must fail the whole count.
    auto needed = compute_required_space(game(), {hosted_file("Data/plain.MPQ", 250), hosted_file(path, 250)});
    ASSERT_FALSE(needed) << path << ": " << *needed;
    EXPECT_EQ(needed.error().message, message) << path;
  }
}

TEST_F(DownloadListTest, SpaceCheckFindsTheNearestFolderAndLeavesNoProbe) {
  fs::create_directories(game());
  // Neither new nor client exists, so the check has to work from an existing parent. It must not
  // create the missing folders, and its probe must be gone afterwards.
  ASSERT_TRUE(check_free_space_and_writable(game() / "new" / "client", 0));
  EXPECT_FALSE(fs::exists(game() / "new"));
  EXPECT_TRUE(testing::folder_names(game()).empty());

  write_text(game() / "file", "x");
  auto on_file = check_free_space_and_writable(game() / "file", 0);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message, "The destination is a file, not a folder: " + path_text(game() / "file"));

  // The largest 64-bit value is one byte short of 17179869184 GiB and rounds up to it. The
  // available space differs by machine, so just the text around it is compared.
  auto too_much = check_free_space_and_writable(game(), std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(too_much);
  EXPECT_TRUE(too_much.error().message.starts_with(
      "There is not enough free space for this operation. Required: 17179869184.00 GiB. Available: "))
      << too_much.error();
  EXPECT_TRUE(too_much.error().message.ends_with(". Choose another location or free up space and retry."))
      << too_much.error();

  auto relative = check_free_space_and_writable("relative/folder", 0);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "The destination must stay inside the selected game folder: relative/folder");
}

// Sizes in the space sentences: GiB with two decimals, and below a tenth of a GiB, where that
// would read "0.00 GiB", MB.
TEST(SpaceSizes, ReadInGiBAndBelowATenthOfOneInMB) {
  // A tenth of a GiB is 107374182.4 bytes, so 107374183 is the first whole count shown in GiB and
  // 107374182 the last in MB. An MB is 1048576 bytes here, which gives 102.40 for that last one.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1610612736, "1.50 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GiB"},
      {107374183, "0.10 GiB"},
      {107374182, "102.40 MB"},
      {53687091, "51.20 MB"},
      {4096, "0.00 MB"},
      {0, "0.00 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_space(bytes), text) << bytes;
}

// The game folder held for the check, replaced at its path by an outside folder: no probe is
// made or left in either folder, and a stale probe's name in the outside folder is not removed.
TEST_F(DownloadListTest, TheWriteProbeTouchesNothingOutsideTheHeldFolder) {
  struct Case {
    const char* name;
    bool exchanged;  // a real folder put in its place, not a link
  };
  const std::string stale = ".velmoran-write-check-0123456789abcdef.tmp";
  for (const Case c : {Case{"swapped for a link", false}, Case{"exchanged", true}}) {
    fs::remove_all(game());
    fs::remove_all(scratch / "away");
    fs::remove_all(scratch / "outside");
    write_text(game() / "Data/a.MPQ", "mine");
    write_text(scratch / "outside" / stale, "theirs");
    // The folder is held before the swap, so the handle keeps referring to the original, which
    // ends up at away, while the path leads to the outside folder.
    HeldFolders held(game());
    ASSERT_TRUE(held.folder("", nullptr));
    bool replaced = false;
    if (c.exchanged) {
      replaced = testing::exchange_folder(game(), scratch / "away", scratch / "outside");
    } else {
      std::error_code held_open;
      fs::rename(game(), scratch / "away", held_open);
      // The link is attempted only after the rename worked, because otherwise the real folder
      // still occupies the path. Either failure leads to the skip below.
      replaced = !held_open && testing::make_folder_link(scratch / "outside", game());
    }
    if (!replaced) GTEST_SKIP() << "this system cannot replace a folder held open";
    auto checked = check_free_space_and_writable(held, game(), 0);
    ASSERT_FALSE(checked) << c.name;
    // A link is found as the folder is judged again; a real folder in its place only by the held one.
    EXPECT_EQ(checked.error().message,
              c.exchanged ? "The folder " + path_text(game()) +
                                " was moved or replaced while the launcher was using it; leave the game folder's "
                                "folders where they are and try again."
                          : "This destination contains a linked or redirected path: " + path_text(game()) +
                                ". Choose a folder without directory links.")
        << c.name;
    // After an exchange the outside folder sits at the game path; with a link it stays where it
    // was created.
    const fs::path outside = c.exchanged ? game() : scratch / "outside";
    EXPECT_EQ(testing::folder_names(outside), std::vector<std::string>{stale}) << c.name;
    EXPECT_EQ(testing::read_text(outside / stale), "theirs") << c.name;
    EXPECT_EQ(testing::folder_names(scratch / "away"), std::vector<std::string>{"Data"}) << c.name;
    // Removes the link itself and not the folder behind it, leaving the path free for the next
    // round.
    if (!c.exchanged) fs::remove(game());
  }
}

TEST_F(DownloadListTest, TheLighterSpaceCheckRunsTheWriteCheckForAnEmptyList) {
  write_text(scratch / "not-a-folder", "x");
  RunVerificationCache run_cache(cache());
  // A file as destination makes the write check observable: if an empty list returned early, this
  // call would succeed.
  auto result = check_download_space(scratch / "not-a-folder", {}, run_cache, create_silent_progress_reporter(flag));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The destination is a file, not a folder: " + path_text(scratch / "not-a-folder"));
}

TEST(HostedClientSize, SumsTheExpectedFilesAndRefusesAnOverflow) {
  auto hosted = [](std::string path, std::uint64_t size) {
    return FileEntry{fs::path(path).filename().string(), path, size, "2024-01-01", kHash, "mpq"};
  };
  DownloadCancelFlag flag;
  ListDistributionResult list;
  list.game_files = {hosted("Data\\a.MPQ", 10), hosted("Data\\deDE\\x.MPQ", 99), hosted("Data\\b.MPQ", 5)};
  list.updates = {hosted("Data\\b.MPQ", 7)};
  // The update's b replaces the game file's b, and the deDE file is not counted: 10 + 7 = 17,
  // where adding every entry would give 121.
  auto size = hosted_client_size(list, flag);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, 17u);

  // With c at the 64-bit maximum, the 10 bytes of a already push the sum past the limit.
  list.updates = {hosted("Data\\c.MPQ", std::numeric_limits<std::uint64_t>::max())};
  auto overflow = hosted_client_size(list, flag);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "The hosted client size is too large.");
}

}  // namespace
}  // namespace velmoran
