#pragma once
// What the launcher tells the activity log when a state file of its own cannot be taken: the
// things a test lays where such a file belongs, and the check of the one line told.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::testing {

// One thing that lies where a state file belongs.
struct UntakenFile {
  const char* name;
  std::function<void(const std::filesystem::path& at)> place;
  std::string because;  // the reason told; empty: nothing is told
  bool whole = true;    // `because` is the whole reason, not only its start
};

// A file one byte past `bound`, what its reader takes at most.
void place_past_bound(const std::filesystem::path& at, std::uint64_t bound);

// The entries of an activity log's text, each without its time.
std::vector<std::string> log_entries(std::string_view log);

// `told` is exactly one entry, `start` + the case's reason + `end`, or nothing when the case has
// no reason.
void expect_told(const std::vector<std::string>& told, const UntakenFile& file, const std::string& start,
                 const std::string& end);

}  // namespace velmoran::testing
