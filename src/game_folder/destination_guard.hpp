#pragma once
// The guard in front of every change the launcher makes inside a game folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/open_folder.hpp"

#include "base/result.hpp"

namespace velmoran {

// A destination may be written, moved, replaced or deleted only when it lies inside the game
// folder (compared component by component, no ".." anywhere), no path from the game folder down
// to it is a link or a mount point below the game folder, and an existing file there has no
// second name (hard link). Missing paths pass. Reads only. The verdict of a HeldFolders pass of
// one path: the two forms are one rule.
Status check_destination_path(const std::filesystem::path& game_folder, const std::filesystem::path& destination);

// A folder of a game folder held open, and where it was found: its name in the held folder above
// it, up to the game folder itself, found at its path. On Linux a held folder can be moved away
// while it is held, and what lies under its name then is another folder: right before each change
// it makes (a file created or opened for writing, a folder made, a move, a removal) and before it
// reads a file, the folder makes sure it still lies where it was found, and refuses otherwise
// with platform::kFolderMoved, so no caller has to ask.
class HeldFolder : public platform::OpenFolder {
 public:
  // The game folder at `path`.
  static std::expected<std::shared_ptr<const HeldFolder>, int> open(const std::filesystem::path& path);
  // The folder `name` directly inside `parent`, never through a link, as OpenFolder::open_folder.
  static std::expected<std::shared_ptr<const HeldFolder>, int> open_in(std::shared_ptr<const HeldFolder> parent,
                                                                        const std::filesystem::path& name);

  // Its full path, spelled as it was found.
  const std::filesystem::path& path() const { return path_; }
  // Whether a file system is mounted on it, as its own entry said when it was opened.
  bool mount_root() const { return mount_root_; }

  // Succeeds while this folder still lies where it was found, as before each of its changes;
  // else fails with the sentence that says it was moved or replaced, naming it.
  Status still_in_place() const;

 protected:
  std::expected<void, int> before_change() const override;

 private:
  HeldFolder(platform::OpenFolder folder, std::shared_ptr<const HeldFolder> parent, std::filesystem::path path,
             const platform::EntryInfo& own);
  // The first of this folder and those above it that is no longer the very folder that lies
  // under its name in the folder above it (the game folder: at its path), identity against
  // identity; none when each one still is.
  std::expected<const HeldFolder*, int> first_out_of_place() const;

  std::shared_ptr<const HeldFolder> parent_;
  std::filesystem::path path_;
  // The system's own path of the folder when it was held (current_path), where it tells one: one
  // question then answers for the folder and every folder above it.
  std::optional<std::filesystem::path> found_at_;
  std::uint64_t volume_ = 0;
  std::uint64_t file_index_ = 0;
  bool mount_root_ = false;
};

// The guard for a pass that changes many paths in few folders of one game folder. Each folder on
// the way is checked once, through the folder above it, and held open; each path's own entry is
// then checked inside its held folder, where the caller makes its changes, so a folder swapped
// for a link after its check cannot redirect them. Verdicts and messages are those of
// check_destination_path. For one thread.
//
// A pass that only reads (a clone's source) guards its folder by the same rules; its refusals
// name the folder as a clone source, never as a destination.
enum class GuardedFolder { destination, clone_source };

class HeldFolders {
 public:
  explicit HeldFolders(const std::filesystem::path& game_folder, GuardedFolder role = GuardedFolder::destination);

  // The game folder of the pass, as given.
  const std::filesystem::path& game_folder() const { return game_path_; }

  struct Verdict {
    // The folder that holds the path, open; none when a folder on the way does not exist (the
    // path then passes) or the path is the game folder itself.
    std::shared_ptr<const HeldFolder> folder;
    // The path's file as the check opened it to count its names; none for anything else.
    std::optional<platform::EntryIdentity> file;
  };
  Result<Verdict> check(const std::filesystem::path& destination);

  // Where the file `relative` ("/"-separated, listed case) goes, found as the players' system
  // finds it: each folder on the way is the one that lies there under any letter case
  // (order_folder_spellings), and the file the one that lies in it under the listed spelling,
  // else under another one (no link first), else the listed name, each as the folder's listing
  // (made once for the pass) spells it. Each folder is judged as it is
  // opened through the one above it, and held for the pass; a missing one is made inside the
  // folder above it under new_folder_spelling when `make` is given (its failure's sentence from
  // the folder's path and the system's error text), else the file passes without a folder. The
  // file's own entry is judged inside its folder. Folders made here are seen by later places.
  using MakeFailure = std::function<std::string(const std::filesystem::path& folder, const std::string& error)>;
  struct Place {
    // The folder that holds the file; none when a folder on the way is missing and not made.
    std::shared_ptr<const HeldFolder> folder;
    // The file's full path, spelled as it lies or will lie.
    std::filesystem::path path;
    // Its name inside `folder`.
    std::filesystem::path name;
  };
  Result<Place> place(std::string_view relative, const MakeFailure* make);
  // The folder `relative` ("/"-separated; every name a folder), found or made as place() finds
  // or makes a file's folders: `folder` held open and `path` its full path; none and the listed
  // path when it is missing and not made.
  Result<Place> folder(std::string_view relative, const MakeFailure* make);

  // The check of the path's own entry alone, inside the folder that holds it, which the guard
  // has passed before.
  static Status check_entry_in(const platform::OpenFolder& folder, const std::filesystem::path& destination);

 private:
  static constexpr std::size_t kMostHeld = 16;
  static constexpr std::size_t kMostSpelled = 256;
  // A folder that place() holds: open, its path as it lies, and its names once listed.
  struct Spelled {
    std::shared_ptr<const HeldFolder> folder;
    std::filesystem::path path;
    // The folder's listing, made once for the pass: ASCII-lower-cased name → its spellings there.
    // Looked up by key, as every file of a list asks it of its folder.
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> names;
  };
  // The folders of `names` up to `count`, found or made; none when one is missing and not made.
  Result<Spelled*> spelled_path(const std::vector<std::string_view>& names, std::size_t count, const MakeFailure* make);
  Result<Spelled*> spelled_root();
  Result<Spelled*> spelled_folder(Spelled& parent, const std::string& parent_key, std::string_view name,
                                  const MakeFailure* make);
  // The names of `at` equal to `name` ignoring ASCII case; the names listed on first use.
  Result<std::vector<std::string>> spellings_in(Spelled& at, std::string_view name);

  std::filesystem::path game_path_;
  // The game folder's components, split once for the pass; none when it is not absolute.
  std::optional<std::vector<std::filesystem::path>> game_folder_;
  std::map<std::filesystem::path, std::shared_ptr<const HeldFolder>> held_;
  // By relative key (ASCII lower case, "/"-separated, "" for the game folder).
  std::map<std::string, Spelled> spelled_;
  // Whom the refusals name.
  GuardedFolder role_;
};

// The path of `path` below `folder`, compared component by component as the guard compares
// them; none when it does not lie below it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path);

}  // namespace velmoran
