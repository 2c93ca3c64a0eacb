/*
 * Lays one kind of obstacle after another under the cache's name, then loads, adds an entry and
 * saves there. A load must give the stored cache in the valid case and the empty one in the
 * others. The save must then leave a regular file with exactly the changed cache, except where a
 * folder holds the name: there it must fail and leave the folder as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/files.hpp"
#include "records/records_json.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins_linux.hpp"
#include "verification/cache_text_support.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::string kDigest(64, 'a');

// Entries differ in size alone, so entry(5) and entry(6) compare unequal and a test can tell which
// one a load took.
CachedVerification entry(std::uint64_t size) {
  return CachedVerification{kDigest, kDigest, FileFingerprint{size, 1'700'000'000, std::nullopt, "1:0:42", "7"}};
}

// Whatever lies where the cache belongs, a load answers at once with the cache that file holds
// or the empty one, and a save either puts a regular file there or says truly why it cannot.
TEST(VerificationCachePath, AnythingButASaneFileIsTheEmptyCacheAndASaveSaysWhyItCannotReplaceIt) {
  testing::ScratchFolder scratch;
  VerificationCache valid{1, {{"/games/wow|data/a.mpq", entry(5)}}, std::nullopt};
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    bool holds_entry = false;
  };
  std::vector<Case> cases;
  // One byte past the read limit is the smallest file over it, so a limit that is off by one
  // shows.
  for (auto& stand_in : testing::stand_ins_for_a_file(kVerificationCacheReadLimit + 1)) {
    cases.push_back({stand_in.name, stand_in.place});
  }
  // Neither the first nor the later of the two entries may win: holds_entry stays false, so the
  // whole file must count as empty.
  cases.push_back({"a file named twice in files",
                   [](const fs::path& at) { write_text(at, testing::cache_naming_twice("k", entry(5), entry(6))); }});
  cases.push_back({"a file named twice in the repair scope", [](const fs::path& at) {
                     write_text(at, "{\"version\":1,\"files\":{},\"repair\":{\"root\":\"r\",\"generation\":\"g\","
                                    "\"expected\":{\"k\":[\"h\",1],\"k\":[\"h\",2]},\"completed\":[]}}");
                   }});
  cases.push_back({"a valid cache", [&](const fs::path& at) { write_text(at, to_json(valid)); }, true});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A folder of its own for each case keeps what one leaves behind from the next, and lets the
    // folder's names be compared exactly below.
    const fs::path folder = scratch / std::to_string(i);
    fs::create_directories(folder);
    const fs::path cache_path = folder / kVerificationCacheFileName;
    c.place(cache_path);

    const VerificationCache loaded = load_verification_cache(cache_path);
    EXPECT_EQ(loaded, (c.holds_entry ? valid : VerificationCache{1, {}, std::nullopt}));

    VerificationCache changed = loaded;
    // The added entry makes the saved text differ from what was laid even in the valid case, which
    // ends with two entries (sizes 5 and 9), so a save that wrote nothing cannot pass.
    changed.files["/games/wow|data/b.mpq"] = entry(9);
    const auto saved = save_verification_cache(cache_path, changed);
    if (c.name == "a folder") {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, "Could not save verified file results to " + path_text(cache_path) +
                                           ": Could not replace " + path_text(cache_path) +
                                           ": a folder of that name is in the way; move it elsewhere and try again.");
      EXPECT_EQ(read_text(cache_path / "kept" / "note.txt"), "not the launcher's");
      // The cache's name is the sole entry left, so the failed save may leave no temporary file
      // beside it.
      EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{std::string(kVerificationCacheFileName)});
    } else {
      ASSERT_TRUE(saved) << saved.error();
      // symlink_status looks at the name itself without following it, so the link to the device
      // must have been replaced, not written through.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache_path)));
      EXPECT_EQ(read_text(cache_path), to_json(changed));
    }
  }
}

}  // namespace
}  // namespace velmoran
