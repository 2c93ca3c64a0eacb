/*
 * Covers the wording of system errors, the choice and creation of the launcher's data folder, and
 * file writes that go to a temporary file beside the target and are then moved over it. The tests
 * work on real files below a scratch folder, so they check the returned result together with what
 * is left on disk. The number inside a temporary file's name ties the last groups together: it
 * lets a later save of the same target recognise and remove what a killed save left. The error
 * texts and environment calls are those of a POSIX system.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "platform/os_error.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::read_text;
using testing::ScratchTest;
using testing::write_text;

// Sets (or clears) an environment variable for the life of the object.
class EnvironmentValue {
 public:
  // The old value is copied before anything is set, because the pointer from getenv may stop being
  // valid once setenv changes the variable. A nullopt value removes the variable, which is not the
  // same as setting it to an empty string.
  EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left empty. The environment belongs
  // to the whole process, so without this step later tests would see the changed value.
  ~EnvironmentValue() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without copying the text, so the name must outlive the object; the string
  // literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

class DataFolderTest : public ScratchTest {};

// Two parents are missing as well as the folder itself. Removing the folder between calls means
// that returning a remembered path is not enough: each use has to make sure the folder exists.
TEST_F(DataFolderTest, FirstUseCreatesTheFolderAndItsParents) {
  auto app = testing::make_test_app(scratch / "a" / "b" / "data");
  auto first = resolve_app_data_dir(**app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, scratch / "a" / "b" / "data");
  EXPECT_TRUE(fs::is_directory(*first));
  auto second = resolve_app_data_dir(**app);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // A folder deleted while the launcher runs comes back at the next use.
  fs::remove_all(*first);
  ASSERT_TRUE(resolve_app_data_dir(**app));
  EXPECT_TRUE(fs::is_directory(*first));
}

TEST_F(DataFolderTest, AFileWhereTheFolderShouldBeFails) {
  write_text(scratch / "data", "not a folder");
  auto app = testing::make_test_app(scratch / "data");
  auto resolved = resolve_app_data_dir(**app);
  ASSERT_FALSE(resolved);
  // The start and the error number's frame are compared, not the number itself, so the test does
  // not depend on which system error is reported.
  EXPECT_TRUE(resolved.error().message.starts_with("Failed to create app data dir: ")) << resolved.error().message;
  EXPECT_NE(resolved.error().message.find(" (os error "), std::string::npos) << resolved.error().message;
}

struct UserFolderCase {
  std::optional<std::string> xdg_data_home;  // relative to the scratch folder when it starts with "@"
  std::string expected;                       // relative to the scratch folder
};

TEST_F(DataFolderTest, WithoutOverrideTheUsersLocalDataFolderIsUsed) {
  const std::string home = (scratch / "home").string();
  const std::vector<UserFolderCase> cases = {
      {(scratch / "xdg").string(), "xdg/VelmoranLauncher"},
      {std::nullopt, "home/.local/share/VelmoranLauncher"},
      // A relative XDG_DATA_HOME is invalid and ignored.
      {"relative/data", "home/.local/share/VelmoranLauncher"},
  };
  // HOME stays the same for all cases, while XDG_DATA_HOME is set afresh in each pass and restored
  // at the end of it.
  EnvironmentValue home_value("HOME", home);
  for (const auto& c : cases) {
    EnvironmentValue xdg("XDG_DATA_HOME", c.xdg_data_home);
    // The options are built by hand because make_test_app is given a data folder, which would
    // bypass the lookup under test. The event sink and shell are passed by address and declared
    // before the app, so they are destroyed after it.
    AppOptions options;
    testing::RecordingEventSink events;
    testing::RecordingShell shell;
    options.events = &events;
    options.shell = &shell;
    App app(std::move(options));
    auto resolved = resolve_app_data_dir(app);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, scratch / c.expected);
    EXPECT_TRUE(fs::is_directory(*resolved));
  }
}

class AtomicWriteTest : public ScratchTest {};

TEST_F(AtomicWriteTest, CreatesAndReplacesWholeLeavingNoTemporaryFile) {
  const fs::path target = scratch / "state.json";
  // The contents shrink from 23 bytes to 5 to 0. Writing over the old file without cutting it
  // would leave "shortst, longer content" at the second step.
  for (std::string content : {std::string("a first, longer content"), std::string("short"), std::string()}) {
    auto written = write_file_atomically(target, content);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(target), content);
    EXPECT_EQ(folder_names(scratch.path()), std::vector<std::string>{"state.json"});
  }
  // Saving empty content leaves an empty file, not a missing one.
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicWriteTest, FailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
  // A folder stands where the file should go: the final move cannot replace it.
  const fs::path target = scratch / "settings.json";
  fs::create_directories(target);
  write_text(target / "inside.txt", "kept");
  auto written = write_file_atomically(target, "new content");
  ASSERT_FALSE(written);
  // No file was there, so none is said to be kept.
  EXPECT_EQ(written.error().message, "Could not replace " + target.string() +
                                         ": a folder of that name is in the way; move it elsewhere and try again.");
  // The failure comes at the move, when the temporary file already exists, so this listing shows
  // that it was cleaned up.
  EXPECT_EQ(folder_names(scratch.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_text(target / "inside.txt"), "kept");
}

// A missing parent folder fails when the temporary file is prepared. An empty path and the root
// have no folder of their own to hold one; the root needs its own check, since std::filesystem
// gives "/" as the parent of "/".
TEST_F(AtomicWriteTest, FailuresBeforeTheMoveNameTheTarget) {
  struct Case {
    fs::path target;
    std::string message;
  };
  const fs::path in_missing_folder = scratch / "missing" / "file.json";
  const std::vector<Case> cases = {
      {in_missing_folder,
       "Could not prepare " + in_missing_folder.string() + ": No such file or directory (os error 2)"},
      {fs::path(), "The configuration path has no parent: "},
      {fs::path("/"), "The configuration path has no parent: /"},
  };
  for (const auto& c : cases) {
    auto written = write_file_atomically(c.target, "x");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().message, c.message);
  }
  EXPECT_TRUE(folder_names(scratch.path()).empty());
}

// The number is plain decimal without padding and may take the whole unsigned 64-bit range, up to
// 20 digits.
TEST_F(AtomicWriteTest, TemporaryNameIsDotNameDotNumberDotTmp) {
  const fs::path target = scratch / "launcher-settings.json";
  EXPECT_EQ(temporary_path_for(target, 0), scratch / ".launcher-settings.json.0.tmp");
  EXPECT_EQ(temporary_path_for(target, UINT64_MAX), scratch / ".launcher-settings.json.18446744073709551615.tmp");
}

// A leftover is removed when its name is exactly one that temporary_path_for could produce for
// this target. So "007" stays, because 7 is written without zeros, and 18446744073709551616 stays,
// because it is one above UINT64_MAX.
TEST_F(AtomicWriteTest, ASaveRemovesWhatKilledSavesOfTheSameFileLeftAndNothingElse) {
  const fs::path target = scratch / "launcher-settings.json";
  // Left by saves killed before their move.
  write_text(temporary_path_for(target, 0), "{");
  write_text(temporary_path_for(target, 4711), "{\"gameDirectory\"");
  write_text(temporary_path_for(target, UINT64_MAX), "");
  // Near misses: other files' temporary files, other numbers, other spellings, and a folder.
  const std::vector<std::string> others = {
      ".launcher-settings.json.-1.tmp",
      ".launcher-settings.json.+1.tmp",
      ".launcher-settings.json.007.tmp",
      ".launcher-settings.json.1 2.tmp",
      ".launcher-settings.json.18446744073709551616.tmp",
      ".launcher-settings.json..tmp",
      ".launcher-settings.json.12.TMP",
      ".launcher-settings.json.12.tmp.keep",
      ".launcher-settings.json.tmp",
      ".Launcher-settings.json.12.tmp",
      ".other.json.12.tmp",
      "launcher-settings.json.12.tmp",
  };
  for (const auto& name : others) write_text(scratch / name, "someone else's");
  // The name matches in full, but a folder cannot be the rest of a killed save, so it and its
  // contents must survive.
  fs::create_directories(temporary_path_for(target, 9) / "inside");

  ASSERT_TRUE(write_file_atomically(target, "{}"));
  std::vector<std::string> expected = others;
  expected.push_back(".launcher-settings.json.9.tmp");
  expected.push_back("launcher-settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(scratch.path()), expected);
  EXPECT_EQ(read_text(target), "{}");
}

// A failed move must not cost the caller the finished source file; a successful one consumes it,
// so the source is gone afterwards.
TEST_F(AtomicWriteTest, ReplaceFileFailureLeavesTheSource) {
  const fs::path source = scratch / "source.tmp";
  write_text(source, "finished");
  const fs::path target = scratch / "no-folder" / "target";
  auto replaced = replace_file(source, target);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "Could not replace " + target.string() +
                                  ": No such file or directory (os error 2). The previous file was kept.");
  EXPECT_EQ(read_text(source), "finished");

  const fs::path good = scratch / "target";
  write_text(good, "old");
  ASSERT_TRUE(replace_file(source, good));
  EXPECT_EQ(read_text(good), "finished");
  EXPECT_FALSE(fs::exists(source));
}

}  // namespace
}  // namespace velmoran
