/*
 * Lays an oversized file for a reader to refuse, strips the times from an activity log's text, and
 * checks the one entry told about it.
 */
#include "support/told_entries.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace velmoran::testing {

void place_past_bound(const std::filesystem::path& at, std::uint64_t bound) {
  write_text(at, "{");
  std::filesystem::resize_file(at, bound + 1);
}

std::vector<std::string> log_entries(std::string_view log) {
  std::vector<std::string> entries;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    const std::size_t text = line.find("  ");
    // Only the first double space is cut at, so "12:00  a  b" gives "a  b"; a line without one is
    // kept whole.
    entries.emplace_back(text == std::string_view::npos ? line : line.substr(text + 2));
    // An unended last line stops here: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    log.remove_prefix(end + 1);
  }
  return entries;
}

void expect_told(const std::vector<std::string>& told, const UntakenFile& file, const std::string& start,
                 const std::string& end) {
  SCOPED_TRACE(file.name);
  if (file.because.empty()) {
    EXPECT_EQ(told, std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(told.size(), 1u);
  if (file.whole) {
    EXPECT_EQ(told[0], start + file.because + end);
    return;
  }
  EXPECT_TRUE(told[0].starts_with(start + file.because)) << told[0];
  EXPECT_TRUE(told[0].ends_with(end)) << told[0];
  // Strictly longer, so some detail must stand between the known start of the reason and `end`.
  EXPECT_GT(told[0].size(), start.size() + file.because.size() + end.size()) << told[0];
}

}  // namespace velmoran::testing
