#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/open_folder.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

class OpenFolderTest : public testing::ScratchTest {};

// The life of a part file inside a held folder: created where nothing is, refused where
// something is, moved over its target, removed.
TEST_F(OpenFolderTest, CreatesMovesAndRemovesNamesInsideTheFolder) {
  fs::create_directories(scratch / "game/Data");
  testing::write_text(scratch / "game/Data/old.MPQ", "old");
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game) << game.error();
  auto data = game->open_folder("Data");
  ASSERT_TRUE(data) << data.error();

  auto part = data->create_new(".new.MPQ.part");
  ASSERT_TRUE(part) << part.error();
  ASSERT_TRUE(part->write_all("new bytes"));
  auto again = data->create_new(".new.MPQ.part");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_exists_error(again.error())) << again.error();

  ASSERT_TRUE(data->move_replacing(".new.MPQ.part", "old.MPQ", /*sync_now=*/true));
  ASSERT_TRUE(part->close());
  EXPECT_EQ(testing::read_text(scratch / "game/Data/old.MPQ"), "new bytes");
  EXPECT_FALSE(fs::exists(scratch / "game/Data/.new.MPQ.part"));

  ASSERT_TRUE(data->remove("old.MPQ"));
  EXPECT_TRUE(testing::folder_names(scratch / "game/Data").empty());
  auto gone = data->remove("old.MPQ");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_not_found_error(gone.error())) << gone.error();
}

// What the guard reads of a name inside the folder, beside what it reads by path.
TEST_F(OpenFolderTest, ReadsAnEntryAndItsNamesAsThePathFormsDo) {
  fs::create_directories(scratch / "game/sub");
  testing::write_text(scratch / "game/one.MPQ", "12345");
  testing::write_text(scratch / "game/twice.MPQ", "x");
  std::error_code linked;
  fs::create_hard_link(scratch / "game/twice.MPQ", scratch / "game/other.MPQ", linked);
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);

  auto entry = game->entry("one.MPQ");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, EntryType::RegularFile);
  EXPECT_EQ(entry->size, 5u);
  auto folder = game->entry("sub");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->type, EntryType::Directory);
  EXPECT_FALSE(folder->mount_root);
  auto missing = game->entry("missing.MPQ");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found_error(missing.error()));

  auto once = game->count_file_links("one.MPQ");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->links, 1u);
  auto by_path = read_entry_identity(scratch / "game/one.MPQ");
  ASSERT_TRUE(by_path);
  EXPECT_EQ(once->identity, *by_path);
  if (!linked) {
    auto twice = game->count_file_links("twice.MPQ");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->links, 2u);
  }
  auto not_there = game->count_file_links("missing.MPQ");
  ASSERT_FALSE(not_there);
  EXPECT_FALSE(not_there.error().opened);

  EXPECT_FALSE(game->open_folder("one.MPQ"));
}

// A held folder keeps its names when its path changes underneath: a folder moved away and
// replaced (by a link, where the system lets this test make one) takes the writes with it.
TEST_F(OpenFolderTest, NamesStayInTheHeldFolderWhenItsPathIsSwapped) {
  fs::create_directories(scratch / "game/Data");
  fs::create_directories(scratch / "elsewhere");
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);
  auto data = game->open_folder("Data");
  ASSERT_TRUE(data);

  fs::rename(scratch / "game/Data", scratch / "game/Moved");
  std::error_code no_link;
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "game/Data", no_link);
  if (no_link) fs::create_directories(scratch / "game/Data");

  auto part = data->create_new(".a.part");
  ASSERT_TRUE(part) << part.error();
  auto moved = data->move_replacing(".a.part", "a.MPQ", /*sync_now=*/false);
  ASSERT_TRUE(part->close());
  if (!moved && testing::runs_under_wine()) {
    // Wine resolves a rename against the path the folder had when it was opened, and refuses once
    // that path leads elsewhere: the move fails, and nothing has gone astray.
    EXPECT_EQ(testing::folder_names(scratch / "game/Moved"), std::vector<std::string>{".a.part"});
    EXPECT_TRUE(testing::folder_names(scratch / "game/Data").empty());
    EXPECT_TRUE(testing::folder_names(scratch / "elsewhere").empty());
    GTEST_SKIP() << "wine renames inside a held folder only while its path still leads there";
  }
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(testing::folder_names(scratch / "game/Moved"), std::vector<std::string>{"a.MPQ"});
  EXPECT_TRUE(testing::folder_names(scratch / "elsewhere").empty());

  if (!no_link) {
    EXPECT_FALSE(game->open_folder("Data"));
    auto link_entry = game->entry("Data");
    ASSERT_TRUE(link_entry);
    EXPECT_EQ(link_entry->type, EntryType::SymbolicLink);
  }
}

}  // namespace
}  // namespace velmoran::platform
