#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "base/unicode_text.hpp"
#include "game_update/version_cache.hpp"
#include "game_update_test_support.hpp"
#include "support/told_entries.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class VersionCacheTest : public testing::UpdateTest {
 protected:
  fs::path cache_path() const { return scratch / "data" / kVersionCacheFileName; }
  std::optional<std::string> lookup(const std::string& text, const fs::path& folder) {
    testing::write_text(cache_path(), text);
    return read_cached_folder_version(app(), folder);
  }
};

TEST_F(VersionCacheTest, NoFileIsNoVersionAndNoFileIsMade) {
  EXPECT_EQ(read_cached_folder_version(app(), "/games/client"), std::nullopt);
  EXPECT_FALSE(fs::exists(cache_path()));
}

TEST_F(VersionCacheTest, Lookups) {
  const fs::path folder = "/Games/Client";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {R"({"/games/client":" 1.2 "})", "1.2"},
      // The member named exactly as the folder key wins over other spellings.
      {R"({"/GAMES/Client/":"1.3","/games/client":"1.2"})", "1.2"},
      {R"({"/GAMES/Client/":"1.2","/Games/client":" 1.2\t"})", "1.2"},
      {R"({"/GAMES/Client/":"1.2","/Games/client":"1.3"})", std::nullopt},
      {R"({"/GAMES/Client/":"   "})", std::nullopt},
      {R"({"/games/client":""})", std::nullopt},
      {R"({"/games/other":"1.2"})", std::nullopt},
      {R"(["1.2"])", std::nullopt},
      {R"({"/games/client":1.2})", std::nullopt},
      {R"({"/games/client":"1.2","/games/other":null})", std::nullopt},
      {R"({"/games/client":"1.2"} x)", std::nullopt},
      {"{\"/games/client\":\"1.\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.text, folder), c.expected) << c.text;
}

// Nothing writes the version cache, so a file there that cannot be taken stays; each lookup
// that goes on without it says why in the activity log. A cache that is taken but names no
// version for the folder, and an empty file, say nothing.
TEST_F(VersionCacheTest, AFileThatCannotBeTakenIsToldAtEachLookup) {
  const std::string start = "The version cache " + path_text(cache_path()) + " was not used because ";
  const testing::UntakenFile cases[] = {
      {"not a version cache", [](const fs::path& at) { testing::write_text(at, R"(["1.2"])"); },
       "it is not a version cache: ", false},
      {"past the bound", [](const fs::path& at) { testing::place_past_bound(at, kVersionCacheReadLimit); },
       "it could not be read: the file is larger than 16 MiB, more than a file of its kind holds"},
      {"no version for the folder", [](const fs::path& at) { testing::write_text(at, R"({"/games/other":"1.2"})"); },
       ""},
      {"empty", [](const fs::path& at) { testing::write_text(at, ""); }, ""},
  };
  const fs::path log_path = scratch / "data" / kSavedDataLogName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_path);
    c.place(cache_path());
    EXPECT_EQ(read_cached_folder_version(app(), "/games/client"), std::nullopt);
    testing::expect_told(testing::log_entries(testing::read_text(log_path)), c, start, ".");
  }
}

}  // namespace
}  // namespace velmoran
