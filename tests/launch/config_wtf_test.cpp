#include "launch/config_wtf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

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

TEST_F(ConfigFile, AnUnreadableFileIsNamedInTheMessageAndKept) {
  // A file where the WTF folder should be, and a Config.wtf that is a folder.
  const fs::path below_a_file = scratch / "file/WTF/Config.wtf";
  write_text(scratch / "file/WTF", "not a folder");
  const fs::path a_folder = scratch / "folder/WTF/Config.wtf";
  fs::create_directories(a_folder / "inside");
  for (const fs::path& path : {below_a_file, a_folder}) {
    auto refused =
        set_config_wtf_value(path.parent_path().parent_path(), "realmList", "logon.example", "the Velmoran realm");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Could not read " + path.string() + " to set the Velmoran realm: "))
        << refused.error().message;
    EXPECT_TRUE(refused.error().message.ends_with(". The game was not started.")) << refused.error().message;
  }
  EXPECT_EQ(read_text(scratch / "file/WTF"), "not a folder");
  EXPECT_TRUE(fs::is_directory(a_folder / "inside"));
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

}  // namespace
}  // namespace velmoran
