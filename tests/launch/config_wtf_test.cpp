#include "launch/config_wtf.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "platform/os_error.hpp"
#include "support/hang_bound.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchTest;
using testing::write_text;

const std::string kBom = "\xEF\xBB\xBF";

struct EditCase {
  const char* name;
  std::string before;
  std::string after;  // empty: unchanged
};
// The case's name, not its bytes, in the test's name and messages.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class ConfigEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(ConfigEdit, SetsRealmListAndKeepsEveryOtherByte) {
  const auto& c = GetParam();
  auto edited = edit_config_wtf(c.before, "realmList", "logon.example");
  ASSERT_TRUE(edited.has_value()) << edited.error();
  if (c.after.empty()) {
    EXPECT_FALSE(edited->has_value()) << **edited;
  } else {
    ASSERT_TRUE(edited->has_value());
    EXPECT_EQ(**edited, c.after);
  }
}

const std::string kLine = "SET realmList \"logon.example\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigEdit,
    ::testing::Values(
        EditCase{"empty_file", "", kLine + "\n"},
        EditCase{"crlf_without_setting", "SET locale \"enUS\"\r\n", "SET locale \"enUS\"\r\n" + kLine + "\r\n"},
        EditCase{"crlf_last_line_unended", "SET a \"1\"\r\nSET b \"2\"", "SET a \"1\"\r\nSET b \"2\"\r\n" + kLine + "\r\n"},
        EditCase{"lf_last_line_unended", "SET a \"1\"", "SET a \"1\"\n" + kLine + "\n"},
        EditCase{"any_case_and_what_follows", "set REALMLIST old\r\n", kLine + "\r\n"},
        EditCase{"leading_blanks_dropped", "  SET realmList \"x\"\nSET b \"2\"\n", kLine + "\nSET b \"2\"\n"},
        EditCase{"tab_between_words", "SET\trealmList \"x\"", kLine},
        EditCase{"every_setting_line_replaced", "SET realmList \"a\"\r\nX\nSET realmlist \"b\"\n",
                 kLine + "\r\nX\n" + kLine + "\n"},
        EditCase{"longer_key_is_another_setting", "SET realmListX \"a\"\n",
                 "SET realmListX \"a\"\n" + kLine + "\n"},
        EditCase{"setting_is_not_set", "SETTING realmList \"a\"\n", "SETTING realmList \"a\"\n" + kLine + "\n"},
        EditCase{"bom_kept_before_replaced_line", kBom + "SET realmList \"old\"\r\n", kBom + kLine + "\r\n"},
        EditCase{"bom_alone", kBom, kBom + "\n" + kLine + "\n"},
        EditCase{"latin1_bytes_kept", "-- caf\xE9\nSET realmList \"old\"\n", "-- caf\xE9\n" + kLine + "\n"},
        EditCase{"already_set_is_unchanged", "SET locale \"enUS\"\r\n" + kLine + "\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigEditRefusal, Utf16AndZeroBytesAreRefused) {
  for (const std::string& contents :
       std::vector<std::string>{std::string("\xFF\xFEs\0e\0t\0", 8), std::string("\xFE\xFF\0s", 4),
                                std::string(1, '\0'), std::string("SET a \"b\"\n\0", 11)}) {
    auto edited = edit_config_wtf(contents, "realmList", "x");
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error().message, kUnsupportedConfigEncoding);
  }
}

TEST(ConfigEditRefusal, ValuesThatWouldBreakTheLineAreNotWritable) {
  for (const std::string& value :
       std::vector<std::string>{"a\"b", "a\nSET x \"y\"", "a\rb", "tab\there", "del\x7F", "c1\xC2\x85"}) {
    EXPECT_FALSE(is_writable_config_value(value)) << value;
  }
  EXPECT_TRUE(is_writable_config_value("héro logon.example:3724"));
}

class ConfigFile : public ScratchTest {
 protected:
  fs::path game() const { return scratch / "game"; }
  fs::path config() const { return scratch / "game/WTF/Config.wtf"; }
};

TEST_F(ConfigFile, MissingFolderAndFileAreCreated) {
  fs::create_directories(game());
  ASSERT_TRUE(set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm"));
  EXPECT_EQ(read_text(config()), kLine + "\n");
  EXPECT_EQ(testing::folder_names(scratch / "game/WTF"), std::vector<std::string>{"Config.wtf"});
}

TEST_F(ConfigFile, ASecondIdenticalChangeWritesNothing) {
  write_text(config(), "SET locale \"enUS\"\r\n");
  ASSERT_TRUE(set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm"));
  struct stat first {};
  ASSERT_EQ(::stat(config().c_str(), &first), 0);
  ASSERT_TRUE(set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm"));
  struct stat second {};
  ASSERT_EQ(::stat(config().c_str(), &second), 0);
  // A write replaces the file by rename, which gives it a new inode.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(read_text(config()), "SET locale \"enUS\"\r\n" + kLine + "\r\n");
}

TEST_F(ConfigFile, RefusedEncodingAndValueLeaveTheFileAlone) {
  const std::string utf16("\xFF\xFEs\0", 4);
  write_text(config(), utf16);
  auto refused = set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kUnsupportedConfigEncoding);
  EXPECT_EQ(read_text(config()), utf16);

  write_text(config(), "SET a \"1\"\n");
  refused = set_config_wtf_value(game(), "realmList", "x\"\nSET accountName \"y", "the Velmoran realm");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Could not set the Velmoran realm: the value holds a quotation mark or a control character. The game was "
            "not started.");
  EXPECT_EQ(read_text(config()), "SET a \"1\"\n");
}

TEST_F(ConfigFile, AnUnreadableFileOrFolderIsNamedInTheMessageAndKept) {
  // A file where the WTF folder should be: no Config.wtf lies below it, and no folder can be
  // made there. A Config.wtf that is a folder cannot be read.
  write_text(scratch / "file/WTF", "not a folder");
  fs::create_directories(scratch / "folder/WTF/Config.wtf/inside");
  const struct {
    fs::path game;
    std::string message_start;
  } cases[] = {
      {scratch / "file", "Could not create the game configuration folder: "},
      {scratch / "folder",
       "Could not read " + (scratch / "folder/WTF/Config.wtf").string() + " to set the Velmoran realm: "},
  };
  for (const auto& c : cases) {
    auto refused = set_config_wtf_value(c.game, "realmList", "logon.example", "the Velmoran realm");
    ASSERT_FALSE(refused) << c.game;
    EXPECT_TRUE(refused.error().message.starts_with(c.message_start)) << refused.error().message;
  }
  EXPECT_EQ(read_text(scratch / "file/WTF"), "not a folder");
  EXPECT_TRUE(fs::is_directory(scratch / "folder/WTF/Config.wtf/inside"));
}

// A Config.wtf far larger than any settings file (sparse, so it costs no disk) is refused before
// it is read, in one sentence that says what to do, and kept as it is.
TEST_F(ConfigFile, AFilePastItsBoundIsRefusedAndKept) {
  write_text(config(), "SET realmList \"old\"\n");
  const std::uint64_t size = std::uint64_t{2} << 30;
  fs::resize_file(config(), size);
  auto refused = set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            config().string() +
                " is larger than 16 MiB, far more than the game's settings take, so the game was not started: move "
                "the file out of the WTF folder and press PLAY again to let the game write a new one.");
  EXPECT_EQ(fs::file_size(config()), size);
  EXPECT_EQ(testing::folder_names(scratch / "game/WTF"), std::vector<std::string>{"Config.wtf"});
}

// A pipe at the file's name is no configuration: it is refused at once, never waited on (a
// launch would wait for a writer that never comes), and nothing is written in its place.
TEST_F(ConfigFile, APipeAtItsNameIsRefusedWithoutWaiting) {
  fs::create_directories(scratch / "game/WTF");
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  std::atomic<bool> done = false;
  std::optional<Status> answer;
  std::thread launch([&] {
    answer = set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm");
    done = true;
  });
  const bool answered = testing::eventually([&] { return done.load(); });
  if (!answered) {
    // Lets a read that waits on the pipe end, so that the test can.
    const int writer = ::open(config().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  launch.join();
  ASSERT_TRUE(answered) << "the read waited on the pipe";
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message, "Could not read " + config().string() + " to set the Velmoran realm: " +
                                         os_error_text(EINVAL) + ". The game was not started.");
  EXPECT_TRUE(fs::is_fifo(config()));
}

// The folder and the file the game reads are those that lie there under any letter case: edited
// in place, no second WTF folder beside them.
TEST_F(ConfigFile, AFolderAndFileUnderAnotherLetterCaseAreEditedWhereTheyLie) {
  if (testing::ignores_letter_case(scratch.path())) GTEST_SKIP() << "this file system ignores letter case";
  write_text(scratch / "game/wtf/config.WTF", "SET locale \"enUS\"\n");
  ASSERT_TRUE(set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm"));
  EXPECT_EQ(read_text(scratch / "game/wtf/config.WTF"), "SET locale \"enUS\"\n" + kLine + "\n");
  EXPECT_EQ(testing::folder_names(game()), std::vector<std::string>{"wtf"});
  EXPECT_EQ(testing::folder_names(scratch / "game/wtf"), std::vector<std::string>{"config.WTF"});
}

struct LinkedCase {
  const char* name;
  // Where the link lies below the game folder, and what it names outside it.
  const char* link;
  bool to_folder;
};
void PrintTo(const LinkedCase& c, std::ostream* out) { *out << c.name; }

class ConfigBehindALink : public ConfigFile, public ::testing::WithParamInterface<LinkedCase> {};

// Nothing is made, read into the game's file or written behind a link: the player is told why.
TEST_P(ConfigBehindALink, IsRefusedWithTheGuardsMessageAndNothingOutsideChanges) {
  const auto& c = GetParam();
  fs::create_directories(scratch / "outside");
  write_text(scratch / "outside/Config.wtf", "SET a \"1\"\n");
  fs::create_directories(c.to_folder ? game() : scratch / "game/WTF");
  const fs::path link = game() / c.link;
  const fs::path target = c.to_folder ? scratch / "outside" : scratch / "outside/Config.wtf";
  if (c.to_folder) {
    VELMORAN_FOLDER_LINK_OR_SKIP(target, link);
  } else {
    VELMORAN_FILE_LINK_OR_SKIP(target, link);
  }
  auto refused = set_config_wtf_value(game(), "realmList", "logon.example", "the Velmoran realm");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not set the Velmoran realm. This destination contains a linked or "
                                     "redirected path: " + link.string() +
                                     ". Choose a folder without directory links. The game was not started.");
  EXPECT_EQ(read_text(scratch / "outside/Config.wtf"), "SET a \"1\"\n");
  EXPECT_EQ(testing::folder_names(scratch / "outside"), std::vector<std::string>{"Config.wtf"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigBehindALink,
                         ::testing::Values(LinkedCase{"wtf_folder", "WTF", true},
                                           LinkedCase{"config_file", "WTF/Config.wtf", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What another program does to the game's configuration between the moment the launcher found
// it in its held WTF folder and the read and write of it.
struct ReplacedCase {
  const char* name;
  // Done with the game folder and the scratch folder; false when this system cannot do it.
  bool (*replace)(const fs::path& game, const fs::path& scratch);
  const char* refused;  // below the game folder: the path the refusal names
  // Where the player's own file and the outside file lie afterwards, below the scratch folder.
  const char* player_file;
  const char* outside_file;
};
void PrintTo(const ReplacedCase& c, std::ostream* out) { *out << c.name; }

class ConfigReplacedAfterItWasFound : public ConfigFile, public ::testing::WithParamInterface<ReplacedCase> {};

// The player's lines are never traded for what lies outside, and nothing is written there or
// into the folder moved away: the launch is refused with a sentence that says what happened.
TEST_P(ConfigReplacedAfterItWasFound, IsRefusedAndNeitherFileChanges) {
  const auto& c = GetParam();
  write_text(config(), "SET accountName \"mine\"\n");
  write_text(scratch / "outside/Config.wtf", "SET accountName \"theirs\"\n");
  HeldFolders held(game());
  auto found = held.place(CONFIG_WTF_PATH, nullptr);
  ASSERT_TRUE(found && found->folder);
  if (!c.replace(game(), scratch.path())) GTEST_SKIP() << "this system cannot replace a folder or file held open";

  auto refused = set_config_wtf_value(held, "realmList", "logon.example", "the Velmoran realm");
  ASSERT_FALSE(refused);
  // A held folder that left its place refuses the read itself; a link at the file's name is the
  // guard's to name.
  if (std::string_view(c.refused) == "WTF") {
    EXPECT_EQ(refused.error().message, "Could not read " + config().string() +
                                           " to set the Velmoran realm: its folder or one above it was moved or "
                                           "replaced while the launcher was using it; leave the game folder's "
                                           "folders where they are and try again. The game was not started.");
  } else {
    EXPECT_EQ(refused.error().message, "Could not set the Velmoran realm. This destination contains a linked or "
                                       "redirected path: " + (game() / c.refused).string() +
                                       ". Choose a folder without directory links. The game was not started.");
  }
  EXPECT_EQ(read_text(scratch / c.player_file), "SET accountName \"mine\"\n");
  EXPECT_EQ(read_text(scratch / c.outside_file), "SET accountName \"theirs\"\n");
  // Nor a temporary file left in the folder moved away.
  for (const std::string& name : testing::folder_names((scratch / c.player_file).parent_path())) {
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
  EXPECT_EQ(testing::folder_names((scratch / c.outside_file).parent_path()), std::vector<std::string>{"Config.wtf"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReplacedAfterItWasFound,
    ::testing::Values(
        ReplacedCase{"wtf_folder_swapped_for_a_link",
                     [](const fs::path& game, const fs::path& scratch) {
                       std::error_code held_open;
                       fs::rename(game / "WTF", scratch / "away", held_open);
                       return !held_open && testing::make_folder_link(scratch / "outside", game / "WTF");
                     },
                     "WTF", "away/Config.wtf", "outside/Config.wtf"},
        ReplacedCase{"wtf_folder_exchanged_for_an_outside_folder",
                     [](const fs::path& game, const fs::path& scratch) {
                       return testing::exchange_folder(game / "WTF", scratch / "away", scratch / "outside");
                     },
                     "WTF", "away/Config.wtf", "game/WTF/Config.wtf"},
        ReplacedCase{"config_file_swapped_for_a_link",
                     [](const fs::path& game, const fs::path& scratch) {
                       std::error_code held_open;
                       fs::rename(game / "WTF/Config.wtf", game / "WTF/Mine.wtf", held_open);
                       return !held_open && testing::make_file_link(scratch / "outside/Config.wtf", game / "WTF/Config.wtf");
                     },
                     "WTF/Config.wtf", "game/WTF/Mine.wtf", "outside/Config.wtf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmoran
