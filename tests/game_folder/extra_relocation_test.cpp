/*
 * Runs relocate_extra_files on a real client folder in a scratch directory and checks the returned
 * resolution, the log lines and what is left on disk. "move" carries extra files to the same
 * relative path below _savedData and leaves a note there, "delete" removes them. The fixture
 * shares one stop flag between the relocation and its progress reporter, and a hook on the
 * recorded progress events lets a test stop the run, start the game or swap folders between the
 * scan and the handling of a chosen file. Hooks must be set before relocate() is called.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "app/data_folder.hpp"
#include "game_folder/extra_relocation.hpp"
#include "game_folder/working_names.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/records_json.hpp"
#include "game_folder_test_support.hpp"
#include "platform/file_links.hpp"
#include "support/links.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they lie on disk. A file that cannot be opened reads as empty
// text, so a test that expects an empty file must also check that the file is there.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The constructor lays out the client files, and the files a test adds on top are the extras,
// unless the scan does not count them. The game folder lies inside the scratch folder, so links
// and outside folders can be placed beside it.
class ExtraRelocation : public testing::GameFolderTest {
 protected:
  ExtraRelocation() : folder_(client_folder()) { folder_.client(); }

  // Makes a new reporter for each run but hands the same flag to the reporter and to the
  // relocation, so a flag set from a hook reaches both.
  Result<ExtraFileRelocation> relocate(std::string_view action) {
    auto reporter = create_progress_reporter(app(), flag_);
    return relocate_extra_files(game(), {}, action, flag_, &reporter);
  }
  const fs::path& game() const { return folder_.root(); }
  // Slashes inside `relative` stay as written, also on Windows, where only the joint gets the
  // platform's separator. An expected text in which every part was joined separately has to be
  // built part by part instead.
  std::string in_game(std::string_view relative) const { return (game() / relative).string(); }

  // Runs `action` when the report before the given file is sent.
  void before_file(const std::string& relative, std::function<void()> action) {
    // Matches on the serialised event, with `relative` put in unescaped, so a name holding a
    // backslash or a quote would not be found. The action runs on each matching event and must
    // bear being called twice. A later call replaces this hook.
    sink_.on_emit = [relative, action](const testing::RecordingSink::Event& event) {
      if (event.payload.find("\"currentFilePath\":\"" + relative + "\"") != std::string::npos) action();
    };
  }

  testing::ClientFixture folder_;
  // Nothing in the fixture clears the flag, so once set it also stops later runs of the same test.
  DownloadCancelFlag flag_;
};

// With no extra files a move still names its destination, but the folder is not created.
TEST_F(ExtraRelocation, NothingToDo) {
  auto moved = relocate("move");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->log_lines, (std::vector<std::string>{"move extra files: completed 0; failed 0; remaining ; "
                                                        "destination " + in_game("_savedData")}));
  EXPECT_FALSE(fs::exists(game() / "_savedData"));
  ASSERT_TRUE(moved->resolution.inspection);
  EXPECT_EQ(moved->resolution.destination, in_game("_savedData"));

  // A delete has no destination: the resolution leaves it unset and the log says "deleted" in its
  // place.
  auto deleted = relocate("delete");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->log_lines,
            (std::vector<std::string>{"delete extra files: completed 0; failed 0; remaining ; destination deleted"}));
  EXPECT_EQ(deleted->resolution.destination, std::nullopt);
  EXPECT_FALSE(deleted->resolution.cancelled);
}

// A taken name gets a number before its extension, so x.MPQ becomes "x (1).MPQ". The name ".dll"
// counts as having no extension, and its number goes to the end: ".dll (1)".
TEST_F(ExtraRelocation, MovesIntoSavedDataWithoutOverwriting) {
  folder_.file("Data/x.MPQ", "new").file("Data/enUS/y.dll").file(".dll").file("_savedData/Data/x.MPQ", "older");
  folder_.file("_savedData/.dll", "older");
  auto moved = relocate("move");
  ASSERT_TRUE(moved) << moved.error();
  const ExtrasResolution& result = moved->resolution;
  EXPECT_EQ(result.action, "move");
  // Files are handled in byte order of their paths: "." comes before "D", and "enUS" before
  // "x.MPQ".
  EXPECT_EQ(result.completed_files, (std::vector<std::string>{".dll", "Data/enUS/y.dll", "Data/x.MPQ"}));
  EXPECT_TRUE(result.failed_files.empty());
  EXPECT_TRUE(result.remaining_files.empty());
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(read_text(game() / "_savedData/Data/x.MPQ"), "older");
  EXPECT_EQ(read_text(game() / "_savedData/Data/x (1).MPQ"), "new");
  EXPECT_EQ(read_text(game() / "_savedData/.dll"), "older");
  EXPECT_TRUE(fs::exists(game() / "_savedData/.dll (1)"));
  EXPECT_TRUE(fs::exists(game() / "_savedData/Data/enUS/y.dll"));
  EXPECT_FALSE(fs::exists(game() / "Data/x.MPQ"));
  EXPECT_EQ(moved->log_lines,
            (std::vector<std::string>{
                "moved " + in_game(".dll") + " -> " + in_game("_savedData/.dll (1)"),
                "moved " + in_game("Data/enUS/y.dll") + " -> " + in_game("_savedData/Data/enUS/y.dll"),
                "moved " + in_game("Data/x.MPQ") + " -> " + in_game("_savedData/Data/x (1).MPQ"),
                "move extra files: completed 3; failed 0; remaining ; destination " + in_game("_savedData")}));
  // The fixed size guards the text of the constant itself; the comparison after it guards what
  // reaches the disk.
  const std::string readme = read_text(game() / "_savedData/README.txt");
  EXPECT_EQ(readme.size(), 199u);
  EXPECT_EQ(readme, kSavedDataReadme);

  // Now x.MPQ and "x (1).MPQ" are both taken, so the number goes up to 2. What already lies in
  // _savedData is not listed as extra again, or completed_files would hold more than this one
  // file.
  folder_.file("Data/x.MPQ", "third");
  auto again = relocate("move");
  ASSERT_TRUE(again) << again.error();
  for (const auto& failed : again->resolution.failed_files) ADD_FAILURE() << failed.path << ": " << failed.error;
  EXPECT_EQ(again->resolution.completed_files, std::vector<std::string>{"Data/x.MPQ"});
  EXPECT_EQ(read_text(game() / "_savedData/Data/x (2).MPQ"), "third");
  EXPECT_EQ(read_text(game() / "_savedData/Data/x (1).MPQ"), "new");
}

// A save of the note that a kill cut short (its temporary file made, not yet moved over the
// note) is finished by the next run, even one that saves nothing: the note whole, nothing else.
TEST_F(ExtraRelocation, ANoteWhoseSaveWasKilledIsSavedWholeByTheNextRun) {
  // A note without a value means that no README.txt lies beside the temporary file.
  struct Case {
    std::string name;
    std::optional<std::string> note;
    std::string temporary;
  };
  const Case cases[] = {
      {"an empty temporary file beside the note", "old note", ""},
      {"half a note in the temporary file and none beside it", std::nullopt, std::string(kSavedDataReadme.substr(0, 50))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a saved-data folder with one file in it. The game folder has no extra
    // files here, so the run moves nothing and the note can only come from finishing the earlier
    // save.
    fs::remove_all(game() / "_savedData");
    folder_.file("_savedData/Data/kept.MPQ", "saved before");
    if (c.note) folder_.file("_savedData/README.txt", *c.note);
    // The launcher's own naming function gives the leftover a name that the next run recognises.
    // It is turned into a path below the game folder because the fixture's file() takes such
    // paths.
    const fs::path temporary = temporary_path_for(game() / "_savedData/README.txt", 7301);
    folder_.file(temporary.lexically_relative(game()).generic_string(), c.temporary);
    auto moved = relocate("move");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->resolution.failed_files.empty());
    EXPECT_EQ(read_text(game() / "_savedData/README.txt"), kSavedDataReadme);
    EXPECT_EQ(read_text(game() / "_savedData/Data/kept.MPQ"), "saved before");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(game() / "_savedData")) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no set order. The sorted list proves that the
    // temporary file is gone.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Data", "README.txt"}));
  }
}

// The record of a move in two steps undoes only what such a move leaves: under the new name the
// moved file itself, or an empty file. Anything else there, a second name the player made
// without a record, and a record that cannot be read stay as they are, and so does the guard's
// refusal of the player's linked file.
TEST_F(ExtraRelocation, ARecordOfAnInterruptedMoveUndoesOnlyWhatSuchAMoveLeaves) {
  const fs::path record = game() / std::string(kMoveRecordName);
  // Holds only the two ends of the move and tells nothing of an empty file put under the new name.
  const std::string evil_to_saved = to_json(InterruptedMove{"evil.dll", "_savedData/evil.dll"});
  struct Case {
    std::string name;
    std::function<void()> leave;
    // The relocation's refusal of the whole run, or its failed files.
    std::string refusal;
    std::vector<FailedFile> failed;
    // File names directly in _savedData with their content, without the note. An empty map also
    // fits a _savedData that was never made.
    std::map<std::string, std::string> saved;
  };
  const std::string linked = "This destination file is linked to another file: " + in_game("evil.dll") +
                             ". Choose a separate copy location.";
  // The setups run later, after each round's reset. A foreign file under the new name keeps it, so
  // evil.dll goes to "evil (1).dll". A record cut short does not hold the move up, but a folder
  // under the record's name refuses the whole run, because it can be neither read nor taken for a
  // record.
  const Case cases[] = {
      {"a file of another program under the new name",
       [&] {
         folder_.file("_savedData/evil.dll", "someone else's");
         testing::write_text(record, evil_to_saved);
       },
       "", {}, {{"evil.dll", "someone else's"}, {"evil (1).dll", "evil bytes"}}},
      {"a second name the player made, with no record",
       [&] { fs::create_hard_link(game() / "evil.dll", scratch() / "second-name.dll"); }, "", {{"evil.dll", linked}}, {}},
      {"a record that cannot be read", [&] { testing::write_text(record, "{\"from\": \"evil.dll\""); }, "", {},
       {{"evil.dll", "evil bytes"}}},
      {"a folder under the record's name", [&] { fs::create_directories(record / "kept"); },
       "Could not read " + record.string() + ", which the launcher keeps while it moves a file: " +
           os_error_text(platform::folder_as_file_error()) + ". Remove it and try again.",
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record may be a folder with content, hence remove_all. The second name must go before
    // evil.dll is written again: while both names share one file, the guard would refuse evil.dll
    // in the next case too.
    fs::remove_all(game() / "_savedData");
    fs::remove_all(record);
    fs::remove(scratch() / "second-name.dll");
    folder_.file("evil.dll", "evil bytes");
    c.leave();
    auto moved = relocate("move");
    // A refused run changes nothing: the folder under the record's name keeps its content and
    // evil.dll stays in place.
    if (!c.refusal.empty()) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message, c.refusal);
      EXPECT_TRUE(fs::is_directory(record / "kept"));
      EXPECT_EQ(read_text(game() / "evil.dll"), "evil bytes");
      continue;
    }
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->resolution.failed_files, c.failed);
    EXPECT_FALSE(fs::exists(record));
    std::map<std::string, std::string> saved;
    // The linked file fails before anything is saved, so in that case there may be no folder to
    // read.
    if (fs::exists(game() / "_savedData")) {
      for (const auto& entry : fs::directory_iterator(game() / "_savedData")) {
        if (entry.path().filename() != "README.txt") saved[entry.path().filename().string()] = read_text(entry.path());
      }
    }
    EXPECT_EQ(saved, c.saved);
  }
}

// A record of an interrupted move undoes only what that move made, and never stops the pass: an
// empty file under the new name that the record does not tell is the launcher's own stays (a
// record of an earlier launcher tells of none), and a record that names one file as both ends or
// a path outside the game folder, or that cannot be read, is dropped with a line for the
// activity log that names it. The extra file is then saved as any other.
TEST_F(ExtraRelocation, ARecordNeverTakesAPlayersFileNorStopsThePass) {
  const fs::path record = game() / std::string(kMoveRecordName);
  const std::string dropped = "Dropped " + record.string() + ", the launcher's record of an interrupted move, ";
  const std::string nothing_undone = " Nothing was undone.";
  // The record of an earlier launcher, as it wrote it.
  const std::string old_form = R"({"from":"evil.dll","to":"_savedData/evil.dll"})";
  // This record does describe an empty file of the launcher's. The case that uses it expects the
  // player's empty file not to be taken for that one.
  InterruptedMove another_placeholder{"evil.dll", "_savedData/evil.dll", MovePlaceholder{1, std::nullopt, 1}};
  struct Case {
    std::string name;
    std::function<void()> leave;
    // The lines before the move's own (a line ending in "..." is matched up to there).
    std::vector<std::string> notes;
    // Where the extra file went, inside the game folder.
    std::string saved_as;
    // What lies there afterwards, beside the saved file: paths in the scratch folder.
    std::map<std::string, std::string> kept;
  };
  // In each case evil.dll must still be saved. Where the player's empty file holds the name, it
  // goes to "evil (1).dll": the old record earns a log line because it cannot tell whose file that
  // is, while the record with a placeholder settles it silently. The overlong record is valid JSON
  // followed by 131072 spaces, so its length and not its syntax gets it dropped.
  const Case cases[] = {
      {"a player's empty file under the new name, in a record of an earlier launcher",
       [&] {
         folder_.file("_savedData/evil.dll", "");
         testing::write_text(record, old_form);
       },
       {"Kept the empty file " + (game() / "_savedData" / "evil.dll").string() + ", which an interrupted move of " +
        in_game("evil.dll") +
        " may have left: its record does not tell the launcher's own empty file from another."},
       "_savedData/evil (1).dll",
       {{"WoW/_savedData/evil.dll", ""}}},
      {"a player's empty file that is not the empty file the record tells of",
       [&] {
         folder_.file("_savedData/evil.dll", "");
         testing::write_text(record, to_json(another_placeholder));
       },
       {},
       "_savedData/evil (1).dll",
       {{"WoW/_savedData/evil.dll", ""}}},
      {"one empty file as both ends",
       [&] {
         folder_.file("notes.txt", "");
         testing::write_text(record, to_json(InterruptedMove{"notes.txt", "notes.txt"}));
       },
       {dropped + "which names " + in_game("notes.txt") + " as both ends of the move." + nothing_undone},
       "_savedData/evil.dll",
       {{"WoW/notes.txt", ""}}},
      {"one file with a second name as both ends",
       [&] {
         folder_.file("notes.txt", "mine");
         fs::create_hard_link(game() / "notes.txt", scratch() / "second-name.txt");
         testing::write_text(record, to_json(InterruptedMove{"notes.txt", "notes.txt"}));
       },
       {dropped + "which names " + in_game("notes.txt") + " as both ends of the move." + nothing_undone},
       "_savedData/evil.dll",
       {{"WoW/notes.txt", "mine"}, {"second-name.txt", "mine"}}},
      {"a path outside the game folder",
       [&] {
         testing::write_text(scratch() / "outside" / "evil.dll", "");
         testing::write_text(record, to_json(InterruptedMove{"evil.dll", "../outside/evil.dll"}));
       },
       {dropped + "which names " + in_game("../outside/evil.dll") + ", a path outside the game folder." +
        nothing_undone},
       "_savedData/evil.dll",
       {{"outside/evil.dll", ""}}},
      {"a record cut short", [&] { testing::write_text(record, "{\"from\": \"evil.dll\""); },
       {dropped + "which could not be read: ..."}, "_savedData/evil.dll", {}},
      {"a record too long to be one",
       [&] { testing::write_text(record, old_form + std::string(std::size_t{1} << 17, ' ')); },
       {dropped + "which could not be read: ..."}, "_savedData/evil.dll", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the case before would take names or change link counts, so both the game folder
    // and the scratch folder are cleared of them.
    for (const char* left : {"_savedData", "notes.txt"}) fs::remove_all(game() / left);
    for (const char* left : {"outside", "second-name.txt"}) fs::remove_all(scratch() / left);
    folder_.file("evil.dll", "evil bytes");
    c.leave();
    auto moved = relocate("move");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(record));
    // In two cases notes.txt also lies in the game folder. It is not in this list, so the scan
    // does not count it as an extra file.
    EXPECT_EQ(moved->resolution.completed_files, std::vector<std::string>{"evil.dll"});
    EXPECT_EQ(read_text(game() / c.saved_as), "evil bytes");
    for (const auto& [path, bytes] : c.kept) {
      // Needed beside the text comparison, since a file that is gone would also read as empty.
      EXPECT_TRUE(fs::is_regular_file(scratch() / path)) << path;
      EXPECT_EQ(read_text(scratch() / path), bytes) << path;
    }
    const std::vector<std::string>& log = moved->log_lines;
    // After the notes come the line for evil.dll and the closing summary, so one note makes three
    // lines and none makes two. The count is checked before the log is indexed, and a wrong count
    // fails only this case.
    if (log.size() != c.notes.size() + 2) {
      ADD_FAILURE() << "lines: " << ::testing::PrintToString(log);
      continue;
    }
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
      const std::string& note = c.notes[i];
      // Only the start and the end of such a line are fixed; the reader's own wording in between
      // is left open. The three dots are cut off before comparing.
      if (note.ends_with("...")) {
        EXPECT_TRUE(log[i].starts_with(note.substr(0, note.size() - 3)) && log[i].ends_with(nothing_undone)) << log[i];
      } else {
        EXPECT_EQ(log[i], note);
      }
    }
    EXPECT_EQ(log[c.notes.size()], "moved " + in_game("evil.dll") + " -> " + in_game(c.saved_as));
  }
}

// The link leads to a file that does not exist. A plain existence check follows links and would
// call the name free, so the link itself has to be noticed. The file then fails and is not saved
// under a numbered name.
TEST_F(ExtraRelocation, ALinkAtTheSavedNameIsRefused) {
  folder_.file("Data/x.MPQ", "new").folder("_savedData/Data");
  const fs::path link = game() / "_savedData/Data/x.MPQ";
  VELMORAN_FILE_LINK_OR_SKIP(scratch() / "nowhere", link);
  auto moved = relocate("move");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->resolution.failed_files,
            (std::vector<FailedFile>{{"Data/x.MPQ", "This destination contains a linked or redirected path: " +
                                                        link.string() + ". Choose a folder without directory links."}}));
  EXPECT_EQ(read_text(game() / "Data/x.MPQ"), "new");
  EXPECT_FALSE(fs::exists(scratch() / "nowhere"));
}

// Linux allows "\\" in a name, Windows does not. Such a name is one file: listed as it is and
// acted on by its own name, never read as a path into a folder of the same spelling.
TEST_F(ExtraRelocation, ANameHoldingABackslashIsActedOnByItsOwnName) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file name cannot hold a backslash";
#endif
  folder_.file("Data/enUS\\x.dll", "one name").file("Data\\expansion4.MPQ", "at the root");
  // The entries the names would spell if "\\" were a separator: a folder and a stock archive.
  folder_.file("Data/enUS/x.dll/inside.txt", "kept");
  // Read before the run, to show afterwards that the archive in Data was not mistaken for the file
  // at the root with the similar name.
  const std::string stock = read_text(game() / "Data/expansion4.MPQ");
  auto moved = relocate("move");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->resolution.completed_files, (std::vector<std::string>{"Data/enUS\\x.dll", "Data\\expansion4.MPQ"}));
  EXPECT_TRUE(moved->resolution.failed_files.empty());
  EXPECT_EQ(read_text(game() / "_savedData/Data/enUS\\x.dll"), "one name");
  EXPECT_EQ(read_text(game() / "_savedData/Data\\expansion4.MPQ"), "at the root");
  EXPECT_EQ(read_text(game() / "Data/expansion4.MPQ"), stock);
  EXPECT_EQ(read_text(game() / "Data/enUS/x.dll/inside.txt"), "kept");
  EXPECT_FALSE(fs::exists(game() / "_savedData/Data/enUS/x.dll"));
  EXPECT_EQ(moved->log_lines[0],
            "moved " + in_game("Data/enUS\\x.dll") + " -> " + in_game("_savedData/Data/enUS\\x.dll"));

  // The same rule for delete: only the file whose name holds the backslash goes, while the folder
  // x.dll and the archive stay.
  folder_.file("Data/enUS\\y.dll");
  auto deleted = relocate("delete");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->resolution.completed_files, (std::vector<std::string>{"Data/enUS\\y.dll"}));
  EXPECT_FALSE(fs::exists(game() / "Data/enUS\\y.dll"));
  EXPECT_EQ(read_text(game() / "Data/enUS/x.dll/inside.txt"), "kept");
  EXPECT_EQ(read_text(game() / "Data/expansion4.MPQ"), stock);
}

// Tests the platform call by itself: a taken target gives an error that is recognised as "already
// exists", and both files keep their content.
TEST_F(ExtraRelocation, NoReplaceMoveRefusesATakenName) {
  folder_.file("a.txt", "a").file("b.txt", "b");
  auto moved = platform::move_without_replacing(game() / "a.txt", game() / "b.txt");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(platform::is_already_exists_error(moved.error()));
  EXPECT_EQ(read_text(game() / "a.txt"), "a");
  EXPECT_EQ(read_text(game() / "b.txt"), "b");
}

// The action is matched exactly, letter case included. An unknown one is refused before any file
// is touched.
TEST_F(ExtraRelocation, DeletesReadOnlyFilesOnlyForDelete) {
  folder_.file("Data/x.MPQ").file("custom.dll");
  // Windows does not delete a file marked read-only until the mark is cleared, while on Linux the
  // permissions of the folder decide.
  fs::permissions(game() / "custom.dll", fs::perms::owner_read);
  auto refused = relocate("Delete");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unknown extra-file action: Delete. Choose move or delete.");
  EXPECT_EQ(relocate("remove").error().message, "Unknown extra-file action: remove. Choose move or delete.");
  EXPECT_TRUE(fs::exists(game() / "custom.dll"));
  EXPECT_TRUE(fs::exists(game() / "Data/x.MPQ"));

  auto deleted = relocate("delete");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->resolution.completed_files, (std::vector<std::string>{"Data/x.MPQ", "custom.dll"}));
  EXPECT_FALSE(fs::exists(game() / "custom.dll"));
  EXPECT_FALSE(fs::exists(game() / "Data/x.MPQ"));
  EXPECT_FALSE(fs::exists(game() / "_savedData"));
  EXPECT_EQ(deleted->log_lines[0], "deleted " + in_game("Data/x.MPQ"));
}

// The report for a file goes out before the flag is checked for it. Setting the flag at the report
// for c.dll therefore leaves c.dll untouched, with two files done and three remaining.
TEST_F(ExtraRelocation, StopPartWay) {
  for (const char* name : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}) folder_.file(name);
  before_file("c.dll", [this] { flag_.set(true); });
  auto moved = relocate("move");
  ASSERT_TRUE(moved) << moved.error();
  const ExtrasResolution& result = moved->resolution;
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.completed_files, (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_EQ(result.remaining_files, (std::vector<std::string>{"c.dll", "d.dll", "e.dll"}));
  ASSERT_TRUE(result.inspection);  // looked at again without the stopped reporter
  EXPECT_TRUE(fs::exists(game() / "c.dll"));
  // Two "moved" lines come first, so the stop is at index 2.
  EXPECT_EQ(moved->log_lines[2], "move stopped before " + in_game("c.dll"));
  EXPECT_EQ(moved->log_lines.back(), "move extra files: completed 2; failed 0; remaining c.dll, d.dll, e.dll; "
                                     "destination " + in_game("_savedData"));
  // The note is written although the run was stopped, because two files had already been saved.
  EXPECT_TRUE(fs::exists(game() / "_savedData/README.txt"));
}

// Runs without a reporter, so the relocation has to look at the flag itself. The log names a.dll,
// which shows that the scan still ran and the stop took effect before the first file. A stop is a
// success marked cancelled, not an error.
TEST_F(ExtraRelocation, StoppedBeforeTheFirstFileTouchesNothing) {
  folder_.file("a.dll");
  flag_.set(true);
  auto deleted = relocate_extra_files(game(), {}, "delete", flag_, nullptr);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->resolution.cancelled);
  EXPECT_TRUE(fs::exists(game() / "a.dll"));
  EXPECT_EQ(deleted->log_lines.front(), "delete stopped before " + in_game("a.dll"));
}

TEST_F(ExtraRelocation, StopDuringTheLastFileLeavesTheNewLookToNotice) {
  folder_.file("a.dll");
  // The stop arrives after the file's own check, as if while it was being moved.
  sink_.on_emit = [this](const testing::RecordingSink::Event& event) {
    if (event.payload.find("\"processedFiles\":1,\"totalFiles\":1") != std::string::npos) flag_.set(true);
  };
  auto moved = relocate("move");
  ASSERT_TRUE(moved);
  // With its only file done the run does not count as cancelled. The new inspection does see the
  // flag and fails, so the resolution carries its error text in place of an inspection.
  EXPECT_FALSE(moved->resolution.cancelled);
  EXPECT_EQ(moved->resolution.completed_files, (std::vector<std::string>{"a.dll"}));
  EXPECT_FALSE(moved->resolution.inspection);
  EXPECT_EQ(moved->resolution.inspection_error, "Operation cancelled");
  EXPECT_TRUE(moved->resolution.remaining_files.empty());
}

// The check for a running game is made again for each file, so a.dll is moved before the start and
// the two later files each fail on their own. Failed files also count as remaining.
TEST_F(ExtraRelocation, GameStartedPartWayRefusesTheLaterFiles) {
  folder_.file("a.dll").file("b.dll").file("c.dll");
  // Lives outside the hook so that the program runs until the test ends. The check inside the hook
  // keeps a second matching report from starting it again.
  std::optional<testing::SleepingProgram> game_client;
  before_file("b.dll", [&] {
    if (!game_client) game_client.emplace(game() / "Velmoran.exe");
  });
  auto moved = relocate("move");
  ASSERT_TRUE(moved);
  const ExtrasResolution& result = moved->resolution;
  EXPECT_EQ(result.completed_files, (std::vector<std::string>{"a.dll"}));
  const std::string running = "The game client is running. Close all game clients before updating files.";
  EXPECT_EQ(result.failed_files, (std::vector<FailedFile>{{"b.dll", running}, {"c.dll", running}}));
  EXPECT_EQ(moved->log_lines[1], "could not move " + in_game("b.dll") + ": " + running);
  EXPECT_TRUE(fs::exists(game() / "b.dll"));
  EXPECT_EQ(result.remaining_files, (std::vector<std::string>{"b.dll", "c.dll"}));
}

// The scan lists the file behind the link, but handling it is refused. The message names the
// linked folder and not the file, and the file on the other side stays.
TEST_F(ExtraRelocation, FileInALinkedFolderIsRefused) {
  auto elsewhere = client_folder("elsewhere");
  elsewhere.file("x.dll");
  fs::remove_all(game() / "Data/enUS");
  VELMORAN_FOLDER_LINK_OR_SKIP(elsewhere.root(), game() / "Data/enUS");
  auto deleted = relocate("delete");
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(deleted->resolution.failed_files.size(), 1u);
  EXPECT_EQ(deleted->resolution.failed_files[0].path, "Data/enUS/x.dll");
  EXPECT_EQ(deleted->resolution.failed_files[0].error,
            "This destination contains a linked or redirected path: " + in_game("Data/enUS") +
                ". Choose a folder without directory links.");
  EXPECT_TRUE(fs::exists(elsewhere.path("x.dll")));
}

// The folder of a file swapped for a link after the scan, before the file is handled: nothing
// behind the link is deleted or moved, and the file fails with the guard's message.
TEST_F(ExtraRelocation, AFolderSwappedForALinkAfterTheScanLeadsNoChangeThere) {
  for (const char* action : {"delete", "move"}) {
    auto elsewhere = client_folder(std::string("elsewhere-") + action);
    elsewhere.file("x.dll", "theirs");
    fs::remove_all(game() / "Moved");
    folder_.file("Data/enUS/x.dll", "mine");
    // Set inside the hook, because whether the system can make the link is known only once the run
    // has reached the file.
    bool linked = false;
    before_file("Data/enUS/x.dll", [&] {
      fs::rename(game() / "Data/enUS", game() / "Moved");
      linked = testing::make_folder_link(elsewhere.root(), game() / "Data/enUS");
    });
    auto handled = relocate(action);
    // The hook holds references to variables of this round, so it must not outlive them.
    sink_.on_emit = nullptr;
    if (!linked) GTEST_SKIP() << "this system makes no symbolic links";
    ASSERT_TRUE(handled) << handled.error();
    EXPECT_EQ(handled->resolution.failed_files,
              (std::vector<FailedFile>{{"Data/enUS/x.dll", "This destination contains a linked or redirected path: " +
                                                               in_game("Data/enUS") +
                                                               ". Choose a folder without directory links."}}))
        << action;
    // Three places are checked: the folder behind the link, the real folder under its new name,
    // and _savedData, which a refused move must not even create.
    EXPECT_EQ(testing::folder_names(elsewhere.root()), std::vector<std::string>{"x.dll"}) << action;
    EXPECT_EQ(read_text(elsewhere.path("x.dll")), "theirs") << action;
    EXPECT_EQ(read_text(game() / "Moved/x.dll"), "mine") << action;
    EXPECT_FALSE(fs::exists(game() / "_savedData")) << action;
    // Removing a link leaves its target alone. The link has to go first, so that the real folder
    // can take its name back for the next action.
    fs::remove(game() / "Data/enUS");
    fs::rename(game() / "Moved", game() / "Data/enUS");
    fs::remove(game() / "Data/enUS/x.dll");
  }
}

// The saved-data folder swapped for a link between two files: the later file and the note are
// refused with the guard's message, and nothing is moved or written behind the link.
TEST_F(ExtraRelocation, ASavedDataFolderSwappedForALinkTakesNothing) {
  auto elsewhere = client_folder("elsewhere");
  folder_.file("a.dll", "first").file("b.dll", "second");
  bool linked = false;
  before_file("b.dll", [&] {
    fs::rename(game() / "_savedData", game() / "Moved");
    linked = testing::make_folder_link(elsewhere.root(), game() / "_savedData");
  });
  auto moved = relocate("move");
  if (!linked) GTEST_SKIP() << "this system makes no symbolic links";
  ASSERT_TRUE(moved) << moved.error();
  const std::string refused = "The folder " + in_game("_savedData") +
                              " was moved or replaced while the launcher was using it; leave the game folder's "
                              "folders where they are and try again.";
  EXPECT_EQ(moved->resolution.completed_files, std::vector<std::string>{"a.dll"});
  // The note is listed as a failed file under its own path, although it was not among the extra
  // files. The file moved before the swap still counts as completed and lies in the folder that
  // was moved away.
  EXPECT_EQ(moved->resolution.failed_files,
            (std::vector<FailedFile>{{"b.dll", refused}, {"_savedData/README.txt", refused}}));
  EXPECT_TRUE(testing::folder_names(elsewhere.root()).empty());
  EXPECT_EQ(read_text(game() / "Moved/a.dll"), "first");
  EXPECT_EQ(read_text(game() / "b.dll"), "second");
}

// A folder the pass holds, moved away between two files with an outside folder put in its place:
// the later file fails with the guard's message, and nothing is moved or deleted in the outside
// folder or the folder moved away.
TEST_F(ExtraRelocation, AFolderExchangedBetweenTwoFilesLosesAndTakesNothing) {
  // Wine finds the names of a held folder by the path it was opened at, wherever it went since.
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  struct Case {
    const char* action;
    const char* held;  // the folder exchanged, below the game folder
    // Here the error field holds only the folder's path below the game folder. The full message is
    // built from it after the run.
    std::vector<FailedFile> failed_below;  // listed path and the folder its refusal names
  };
  // A move fails twice, for the later file and for the note it could not write. A delete writes no
  // note, so only the file fails.
  const Case cases[] = {
      {"move", "_savedData", {{"Data/enUS/b.dll", "_savedData"}, {"_savedData/README.txt", "_savedData"}}},
      {"delete", "Data/enUS", {{"Data/enUS/b.dll", "Data/enUS"}}},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, including the outside folder that now lies in the game
    // folder as _savedData.
    fs::remove_all(game() / "_savedData");
    fs::remove_all(scratch() / "away");
    fs::remove_all(scratch() / "outside");
    folder_.file("Data/enUS/a.dll", "first").file("Data/enUS/b.dll", "second");
    auto outside = client_folder("outside");
    outside.file("b.dll", "theirs");
    bool exchanged = false;
    // The folder in use goes to "away" and the outside folder takes its name, so the path is still
    // valid but leads to another folder. The outside b.dll has the same name as the file about to
    // be handled, so a lookup by path alone would hit it.
    before_file("Data/enUS/b.dll",
                [&] { exchanged = testing::exchange_folder(game() / c.held, scratch() / "away", outside.root()); });
    auto handled = relocate(c.action);
    sink_.on_emit = nullptr;
    if (!exchanged) GTEST_SKIP() << "this system does not move a folder held open";
    ASSERT_TRUE(handled) << handled.error();
    std::vector<FailedFile> failed;
    for (const FailedFile& f : c.failed_below) {
      failed.push_back({f.path, "The folder " + in_game(f.error) +
                                    " was moved or replaced while the launcher was using it; leave the game "
                                    "folder's folders where they are and try again."});
    }
    EXPECT_EQ(handled->resolution.completed_files, std::vector<std::string>{"Data/enUS/a.dll"}) << c.action;
    EXPECT_EQ(handled->resolution.failed_files, failed) << c.action;
    // The outside folder now lies in the game folder, untouched.
    EXPECT_EQ(testing::folder_names(game() / c.held), std::vector<std::string>{"b.dll"}) << c.action;
    EXPECT_EQ(read_text(game() / c.held / "b.dll"), "theirs") << c.action;
    // After a move, "away" is the old _savedData: it holds a.dll but no note, and b.dll was never
    // moved. After a delete, "away" is the old Data/enUS: a.dll was deleted before the exchange
    // and b.dll survived it.
    if (std::string_view(c.action) == "move") {
      EXPECT_EQ(testing::folder_names(scratch() / "away"), std::vector<std::string>{"Data"}) << c.action;
      EXPECT_EQ(read_text(scratch() / "away/Data/enUS/a.dll"), "first") << c.action;
      EXPECT_EQ(read_text(game() / "Data/enUS/b.dll"), "second") << c.action;
      fs::remove(game() / "Data/enUS/b.dll");
    } else {
      EXPECT_FALSE(fs::exists(scratch() / "away/a.dll")) << c.action;
      EXPECT_EQ(read_text(scratch() / "away/b.dll"), "second") << c.action;
    }
  }
}

// A saved-data folder and note under another letter case are the ones used: no second folder
// beside them, a file there under another spelling keeps its name taken, the note replaced where
// it lies.
TEST_F(ExtraRelocation, SavesIntoTheSavedDataFolderUnderAnyLetterCase) {
  // Where letter case is ignored, both spellings name one folder and the test would prove nothing.
  if (testing::ignores_letter_case(scratch())) GTEST_SKIP() << "this file system ignores letter case";
  folder_.file("a.dll", "new").file("_SavedData/A.DLL", "older").file("_SavedData/readme.TXT", "stale");
  auto moved = relocate("move");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->resolution.failed_files.empty());
  // A.DLL counts as taking the name a.dll, so the file becomes "a (1).dll". The number is added to
  // the extra file's own spelling.
  EXPECT_EQ(moved->log_lines[0], "moved " + in_game("a.dll") + " -> " + in_game("_SavedData/a (1).dll"));
  EXPECT_EQ(read_text(game() / "_SavedData/a (1).dll"), "new");
  EXPECT_EQ(read_text(game() / "_SavedData/A.DLL"), "older");
  EXPECT_EQ(read_text(game() / "_SavedData/readme.TXT"), kSavedDataReadme);
  EXPECT_FALSE(fs::exists(game() / "_savedData"));
  EXPECT_EQ(testing::folder_names(game() / "_SavedData"), (std::vector<std::string>{"A.DLL", "a (1).dll", "readme.TXT"}));
}

// The second hard link makes the guard refuse the only file. With nothing saved, neither the
// folder nor its note is made, yet the summary still names the destination.
TEST_F(ExtraRelocation, AllMovesFailingWritesNoNote) {
  folder_.file("a.dll");
  fs::create_hard_link(game() / "a.dll", scratch() / "second-name.dll");
  auto moved = relocate("move");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->resolution.failed_files.size(), 1u);
  EXPECT_FALSE(fs::exists(game() / "_savedData"));
  EXPECT_EQ(moved->log_lines.back(), "move extra files: completed 0; failed 1; remaining a.dll; destination " +
                                         in_game("_savedData"));
}

// One file gives two reports in this phase: one before it, with its relative path and 0 processed,
// and one after the last file, with the game folder as the path and 1 processed.
TEST_F(ExtraRelocation, ReportsMovingProgress) {
  folder_.file("a.dll");
  ASSERT_TRUE(relocate("move"));
  std::vector<std::string> moving;
  for (const auto& event : sink_.events()) {
    if (event.payload.find("\"phase\":\"moving\"") != std::string::npos) moving.push_back(event.payload);
  }
  // The game folder's path goes through the JSON library because a Windows path holds backslashes,
  // which are escaped in the payload.
  EXPECT_EQ(moving, (std::vector<std::string>{
                        "{\"operationId\":null,\"phase\":\"moving\",\"currentFilePath\":\"a.dll\",\"processedFiles\":0,"
                        "\"totalFiles\":1}",
                        "{\"operationId\":null,\"phase\":\"moving\",\"currentFilePath\":" +
                            nlohmann::json(game().string()).dump() + ",\"processedFiles\":1,\"totalFiles\":1}"}));
}

}  // namespace
}  // namespace velmoran
