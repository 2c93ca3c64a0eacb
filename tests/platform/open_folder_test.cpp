#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/open_folder.hpp"
#include "support/links.hpp"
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

// What a name inside the held folder is (links followed, as the path form follows them), read
// from the folder: each answer matches the path form's, and the folder's own files are still
// the ones read once its path leads elsewhere.
TEST_F(OpenFolderTest, ReadsAPathStatusOfANameAsThePathFormDoes) {
  fs::create_directories(scratch / "game/sub");
  testing::write_text(scratch / "game/one.MPQ", "12345");
  testing::write_text(scratch / "elsewhere/outside.MPQ", "outside");
  const bool links = testing::make_file_link(scratch / "elsewhere/outside.MPQ", scratch / "game/linked.MPQ") &&
                     testing::make_file_link(scratch / "elsewhere/none.MPQ", scratch / "game/dangling.MPQ");
  struct Case {
    const char* name;
    PathKind kind;
    std::uint64_t size;  // of a file
    bool needs_links;
  };
  const Case cases[] = {
      {"one.MPQ", PathKind::RegularFile, 5, false},
      {"sub", PathKind::Directory, 0, false},
      {"missing.MPQ", PathKind::Missing, 0, false},
      {"linked.MPQ", PathKind::RegularFile, 7, true},
      {"dangling.MPQ", PathKind::Missing, 0, true},
  };
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);
  for (const Case& c : cases) {
    if (c.needs_links && !links) continue;
    SCOPED_TRACE(c.name);
    const PathStatus held = game->path_status(c.name);
    const PathStatus by_path = read_path_status(scratch / "game" / c.name);
    ASSERT_TRUE(held.metadata) << held.metadata.error();
    ASSERT_TRUE(by_path.metadata);
    EXPECT_EQ(held.metadata->kind, c.kind);
    EXPECT_EQ(by_path.metadata->kind, c.kind);
    if (c.kind == PathKind::RegularFile) {
      EXPECT_EQ(held.metadata->size, c.size);
    }
    ASSERT_EQ(held.identity.has_value(), c.kind != PathKind::Missing);
    ASSERT_EQ(by_path.identity.has_value(), held.identity.has_value());
    if (!held.identity) continue;
    EXPECT_EQ(held.identity->is_directory, c.kind == PathKind::Directory);
    EXPECT_EQ(held.identity->volume, by_path.identity->volume);
    EXPECT_EQ(held.identity->file_index, by_path.identity->file_index);
    EXPECT_EQ(held.identity->size, by_path.identity->size);
    EXPECT_EQ(held.identity->modified, by_path.identity->modified);
  }

  // Windows moves no folder held open; wine does, and then resolves a name inside the held
  // folder against the path that folder had when it was opened.
  fs::create_directories(scratch / "outside");
  if (!testing::exchange_folder(scratch / "game", scratch / "moved", scratch / "outside")) return;
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine looks names up inside a held folder by its first path";
  const PathStatus after = game->path_status("one.MPQ");
  ASSERT_TRUE(after.metadata);
  EXPECT_EQ(after.metadata->kind, PathKind::RegularFile);
  EXPECT_EQ(after.metadata->size, 5u);
  EXPECT_EQ(read_path_status(scratch / "game/one.MPQ").metadata->kind, PathKind::Missing);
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

// What a held folder makes and opens by name: folders, part files to resume or empty, the listing,
// and a move into another held folder that never replaces anything.
TEST_F(OpenFolderTest, MakesFoldersListsNamesAndMovesIntoAnotherHeldFolder) {
  fs::create_directories(scratch / "game/Data");
  testing::write_text(scratch / "game/Data/kept.part", "12345");
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);
  auto data = game->open_folder("Data");
  ASSERT_TRUE(data);

  ASSERT_TRUE(game->make_folder("_savedData"));
  auto twice = game->make_folder("_savedData");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(is_already_exists_error(twice.error())) << twice.error();
  EXPECT_TRUE(fs::is_directory(scratch / "game/_savedData"));

  auto names = game->names();
  ASSERT_TRUE(names) << names.error();
  std::vector<std::string> texts;
  for (const fs::path& name : *names) texts.push_back(name.string());
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Data", "_savedData"}));

  auto kept = data->open_to_continue("kept.part");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->write_all("678"));
  ASSERT_TRUE(kept->close());
  EXPECT_EQ(testing::read_text(scratch / "game/Data/kept.part"), "12345678");
  const auto identity = data->file_identity("kept.part");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size, 8u);
  EXPECT_FALSE(data->file_identity("missing.part"));
  EXPECT_FALSE(game->file_identity("Data"));
  auto emptied = data->open_truncate("kept.part");
  ASSERT_TRUE(emptied) << emptied.error();
  ASSERT_TRUE(emptied->close());
  EXPECT_EQ(fs::file_size(scratch / "game/Data/kept.part"), 0u);

  auto saved = game->open_folder("_savedData");
  ASSERT_TRUE(saved);
  testing::write_text(scratch / "game/_savedData/taken.MPQ", "taken");
  auto refused = data->move_without_replacing("kept.part", *saved, "taken.MPQ");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists_error(refused.error())) << refused.error();
  ASSERT_TRUE(data->move_without_replacing("kept.part", *saved, "moved.MPQ"));
  EXPECT_TRUE(fs::exists(scratch / "game/_savedData/moved.MPQ"));
  EXPECT_FALSE(fs::exists(scratch / "game/Data/kept.part"));
  EXPECT_EQ(testing::read_text(scratch / "game/_savedData/taken.MPQ"), "taken");
}

// A link at a name is never written through, and is no file of the folder.
TEST_F(OpenFolderTest, NeverOpensAFileThroughALinkAtItsName) {
  fs::create_directories(scratch / "game");
  fs::create_directories(scratch / "elsewhere");
  testing::write_text(scratch / "elsewhere/outside.MPQ", "outside");
  VELMORAN_FILE_LINK_OR_SKIP(scratch / "elsewhere/outside.MPQ", scratch / "game/linked.part");
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);
  EXPECT_FALSE(game->open_to_continue("linked.part"));
  EXPECT_FALSE(game->open_truncate("linked.part"));
  EXPECT_FALSE(game->file_identity("linked.part"));
  EXPECT_FALSE(game->read_file("linked.part", 1 << 20));
  EXPECT_EQ(testing::read_text(scratch / "elsewhere/outside.MPQ"), "outside");
}

// A file of the folder is read whole, every byte as it is; a folder at the name is no file.
TEST_F(OpenFolderTest, ReadsAWholeFileAndNoFolder) {
  const std::string bytes = std::string("SET a \"1\"\r\n\xEF\xBB", 12) + std::string(70000, 'x');
  testing::write_text(scratch / "game/WTF/Config.wtf", bytes);
  fs::create_directories(scratch / "game/WTF/Folder.wtf");
  auto wtf = OpenFolder::open(scratch / "game/WTF");
  ASSERT_TRUE(wtf);
  auto read = wtf->read_file("Config.wtf", 1 << 20);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);
  auto folder = wtf->read_file("Folder.wtf", 1 << 20);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), folder_as_file_error());
  auto missing = wtf->read_file("Missing.wtf", 1 << 20);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_no_such_file(missing.error())) << missing.error();
}

// An empty folder goes as a name; one with anything in it stays, and a link at the name never
// leads to what it names.
TEST_F(OpenFolderTest, RemovesAnEmptyFolderAndNothingBehindALink) {
  fs::create_directories(scratch / "game/Cache/WDB");
  fs::create_directories(scratch / "game/Empty");
  fs::create_directories(scratch / "elsewhere/kept");
  auto game = OpenFolder::open(scratch / "game");
  ASSERT_TRUE(game);

  ASSERT_TRUE(game->remove_folder("Empty"));
  EXPECT_FALSE(fs::exists(scratch / "game/Empty"));
  auto full = game->remove_folder("Cache");
  ASSERT_FALSE(full);
  EXPECT_TRUE(fs::is_directory(scratch / "game/Cache/WDB"));
  auto gone = game->remove_folder("Empty");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_not_found_error(gone.error())) << gone.error();

  VELMORAN_FOLDER_LINK_OR_SKIP(scratch / "elsewhere/kept", scratch / "game/linked");
  (void)game->remove_folder("linked");
  EXPECT_TRUE(fs::is_directory(scratch / "elsewhere/kept"));
}

}  // namespace
}  // namespace velmoran::platform
