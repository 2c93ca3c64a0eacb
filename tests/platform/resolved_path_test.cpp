#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

class ResolvedPathTest : public testing::ScratchTest {};

// A path as the player types it, resolved as far as it exists: ".." read as typed, the part that
// does not exist kept as spelled, a link followed to its folder.
TEST_F(ResolvedPathTest, APathIsTheFolderItNames) {
  fs::create_directories(scratch / "Games" / "WoW");
  fs::create_directories(scratch / "Games" / "x");
  fs::create_directories(scratch / "Far" / "Deep");
  const bool links = testing::make_folder_link(scratch / "Games" / "WoW", scratch / "link") &&
                     testing::make_folder_link(scratch / "Far" / "Deep", scratch / "far");
  // The scratch folder as the system spells it.
  const fs::path base = resolved_path(scratch.path());
  ASSERT_TRUE(base.is_absolute()) << base;
  struct Case {
    fs::path typed;
    fs::path resolved;
    bool needs_links = false;
  };
  const Case cases[] = {
      {scratch / "Games" / "WoW", base / "Games" / "WoW"},
      {scratch / "Games" / "x" / ".." / "WoW", base / "Games" / "WoW"},
      {scratch / "Games" / "missing" / ".." / "WoW", base / "Games" / "WoW"},
      {scratch / "Games" / "." / "WoW", base / "Games" / "WoW"},
      {scratch / "Games" / "New" / "Client", base / "Games" / "New" / "Client"},
      {fs::path("Games") / ".." / "WoW", fs::path("WoW")},
      {scratch / "link", base / "Games" / "WoW", true},
      {scratch / "link" / "New", base / "Games" / "WoW" / "New", true},
      // The name before ".." goes, not the folder the link leads to.
      {scratch / "far" / ".." / "Games" / "WoW", base / "Games" / "WoW", true},
  };
  for (const Case& c : cases) {
    if (c.needs_links && !links) continue;
    EXPECT_EQ(resolved_path(c.typed), c.resolved) << c.typed;
  }
  if (!links) GTEST_SKIP() << "this system makes no symbolic links; the paths without one were checked";
}

}  // namespace
}  // namespace velmoran::platform
