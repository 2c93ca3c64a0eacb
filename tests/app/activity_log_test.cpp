/*
 * Checks the saved-data log and the diagnostics report built from log files: the time format, one
 * time per call, the cut at the end of a long log and the report's layout. Entries are written
 * through a test app whose data folder lies in a scratch folder, while the tail and report
 * functions read straight from a path. A regular file placed in the way makes the data folder
 * unusable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "app/activity_log.hpp"
#include "app/operation_registry.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

TEST(LogTime, UtcInTheLogsForm) {
  using namespace std::chrono;
  // The 999 ms must be dropped, not rounded, so the second stays 09. The single-digit month, day,
  // minute and second show the padding with zeros.
  const auto time = sys_days{2025y / March / 7} + 18h + 4min + 9s + 999ms;
  EXPECT_EQ(format_log_time(time), "2025-03-07 18:04:09 UTC");
}

// "dddd-dd-dd dd:dd:dd UTC".
bool is_log_time(std::string_view text) {
  constexpr std::string_view shape = "0000-00-00 00:00:00 UTC";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A '0' in the shape accepts any digit, and the other characters must match exactly.
    if (shape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

class ActivityLogTest : public testing::ScratchTest {
 protected:
  fs::path data_dir() const { return scratch / "data"; }
  fs::path log() const { return data_dir() / "saved-data.log"; }
  // Built from data_dir(), which needs scratch; as a base class member, that exists before this
  // initializer runs. Making the app must not create the folder, or the first test would fail.
  std::unique_ptr<testing::TestApp> app = testing::make_test_app(data_dir());
};

TEST_F(ActivityLogTest, AnEmptyListTouchesNothing) {
  append_saved_data_log(**app, {});
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(ActivityLogTest, OneCallWritesEveryEntryWithOneTime) {
  append_saved_data_log(**app, {"Moved Data/a.MPQ to _savedData/Data/a.MPQ", "second", "third"});
  // Together the calls write four entries on five lines: the entry with a line feed gets one time,
  // on its first line, and its second line stands without one.
  append_saved_data_log(**app, {"line one\nline two"});
  const std::string text = read_text(log());
  std::vector<std::string> times;
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string one = text.substr(start, end - start);
    // The time contains only single blanks, so the first double blank is where it ends and the
    // text begins.
    const std::size_t gap = one.find("  ");
    if (gap != std::string::npos && is_log_time(std::string_view(one).substr(0, gap))) {
      times.push_back(one.substr(0, gap));
      texts.push_back(one.substr(gap + 2));
    } else {
      texts.push_back(one);
    }
  }
  // After the loop, start is one past the last line feed, which equals the size only if no text
  // follows it.
  EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
  ASSERT_EQ(texts, (std::vector<std::string>{"Moved Data/a.MPQ to _savedData/Data/a.MPQ", "second", "third",
                                             "line one", "line two"}));
  ASSERT_EQ(times.size(), 4u);
  // The fourth time comes from the other call and may fall in a later second, so it is not
  // compared.
  EXPECT_EQ(times[0], times[1]);
  EXPECT_EQ(times[1], times[2]);
}

TEST_F(ActivityLogTest, AnUnusableDataFolderIsIgnored) {
  // A file stands where the folder should be. The append returns nothing to check, so the test
  // shows that it comes back and leaves the file as it was.
  write_text(data_dir(), "a file, not a folder");
  append_saved_data_log(**app, {"entry"});
  EXPECT_EQ(read_text(data_dir()), "a file, not a folder");
}

class LogTailTest : public testing::ScratchTest {};

TEST_F(LogTailTest, TheEndIsCutAtTwoHundredThousandBytesAndACutCharacterDropsWhole) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  const std::string tail(200'000, 'b');
  // In the third case the file has 49,999 + 3 + 199,998 = 250,000 bytes, so the tail starts at
  // offset 50,000, the euro sign's second byte. Dropping its two leftover bytes leaves 199,998,
  // fewer than the limit.
  std::vector<Case> cases;
  cases.push_back({"longer", std::string(50'000, 'a') + tail, tail});
  cases.push_back({"exact", std::string(200'000, 'c'), std::string(200'000, 'c')});
  // The cut lands after the euro sign's first byte: its two other bytes go, no U+FFFD.
  cases.push_back({"cut character", std::string(49'999, 'a') + euro + std::string(199'998, 'd'),
                   std::string(199'998, 'd')});
  // A short file keeps every byte, so a stray continuation byte shows as U+FFFD.
  cases.push_back({"short", "\x82tail\xFFok", "\uFFFDtail\uFFFDok"});
  cases.push_back({"empty", "", ""});
  for (const auto& c : cases) {
    const fs::path file = scratch / c.name;
    write_text(file, c.content);
    auto text = read_log_tail(file);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
  // A missing file is an error with the system's text, while the empty file above is a success
  // with an empty string.
  auto missing = read_log_tail(scratch / "missing.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, os_error_text(platform::no_such_file_error()));
}

TEST_F(LogTailTest, ReportHasOneSectionPerLogInOrder) {
  EXPECT_EQ(build_diagnostics_report(scratch.path()),
            "Velmoran Launcher " + std::string(launcher_version()) + " diagnostics\n"
            "\n--- update-checked-files.log ---\n(log unavailable)\n"
            "\n--- saved-data.log ---\n(log unavailable)\n");
  // An empty log gives an empty section, not the placeholder. The report adds a line feed after
  // each content, so a log that ends in one is followed by a blank line.
  write_text(scratch / "update-checked-files.log", "");
  write_text(scratch / "saved-data.log", "2025-03-07 18:04:09 UTC  moved\n");
  EXPECT_EQ(build_diagnostics_report(scratch.path()),
            "Velmoran Launcher " + std::string(launcher_version()) + " diagnostics\n"
            "\n--- update-checked-files.log ---\n\n"
            "\n--- saved-data.log ---\n2025-03-07 18:04:09 UTC  moved\n\n");
}

TEST_F(LogTailTest, DiagnosticsAreCollectedWhileAnOperationRuns) {
  auto app = testing::make_test_app(scratch / "data");
  write_text(scratch / "data" / "saved-data.log", "x\n");
  auto running = begin_operation(**app, "File download", std::nullopt);
  ASSERT_TRUE(running);
  auto report = collect_diagnostics(**app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->ends_with("--- saved-data.log ---\nx\n\n"));
  // The operation begun above is still the current one, so collecting neither waited for it nor
  // replaced it.
  EXPECT_EQ(current_operation_id(**app), "backend-1");

  // The folder would have to lie inside a regular file, so creating it fails. Here that is an
  // error, where append_saved_data_log ignores it.
  auto broken = testing::make_test_app(scratch / "data" / "saved-data.log" / "inside");
  auto refused = collect_diagnostics(**broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to create app data dir: ")) << refused.error().message;
}

}  // namespace
}  // namespace velmoran
