#pragma once
// Where a listed file lies when the file system tells letter case apart. The game runs where
// names ignore letter case (Windows, wine), so the launcher takes a folder as the players' system
// would: a folder that lies under another spelling (data for Data) is that folder, and a file
// whose name equals the listed one ignoring ASCII case is that file, checked and replaced where it
// lies. Where several spellings of one folder lie side by side, one of them is the folder for
// every file of every list: the client model's own spelling (Data, a locale code, WTF) where it
// has one, else the first in byte order; the others are not the client's. Of several spellings
// of a file in that folder the listed one wins, then byte order. A symbolic link under another
// spelling is never the listed file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

namespace velmoran {

// The spelling rule over one pass of many files. Each folder is listed once, the first time a
// name in it is looked up, and its listing answers which spellings lie there: a pass over a
// thousand files would otherwise ask the system for each of them by name, and read the same
// folder a thousand times where they are not there yet (a new client, a clone). An other
// spelling the listing gives is looked at again before it is taken, so one removed since then
// is not; the listed spelling is taken as the listing saw it. That is what a pass needs: it
// makes files and folders only under their listed spelling, and looks a file up before it
// makes it, and a file that stood under its listed spelling is replaced in place either way.
// Not shared between threads.
class PathSpellings {
 public:
  // The folders inside `parent` named `name` ignoring ASCII case (links followed): `parent/name`
  // first when it is one, then the others in byte order of their names.
  std::vector<std::filesystem::path> folder_spellings(const std::filesystem::path& parent, std::string_view name);

  // Where the relative path `listed` ("/" separators) lies in `folder`: the path spelled as
  // listed when anything lies there; otherwise at each level the one folder of that name
  // (folder_spelling_order), and in the last one the file under the listed spelling or else the
  // first other spelling in byte order that is no link. When there is none: where a pass that
  // places the file puts it (the folders that lie there, then new_folder_spelling's, then the
  // listed name), never a path into a second folder beside the one the system shows.
  std::filesystem::path locate(const std::filesystem::path& folder, std::string_view listed);
  // The same, none when nothing lies there under any spelling.
  std::optional<std::filesystem::path> find(const std::filesystem::path& folder, std::string_view listed);
  // locate's answer as the folder it lies in, kept by this pass for its whole life, and the name
  // inside it: a pass that reaches each file through its open folder needs no whole path of it.
  // None where `listed` names nothing (locate then gives `folder` joined with it).
  struct Spot {
    const std::filesystem::path* folder = nullptr;
    std::string name;
  };
  std::optional<Spot> spot(const std::filesystem::path& folder, std::string_view listed);

 private:
  // The names in `parent` that equal `name` ignoring ASCII case: `name` first, then the others
  // in byte order.
  std::vector<std::string> listed_spellings(const std::filesystem::path& parent, std::string_view name);
  template <class Keep>
  std::vector<std::filesystem::path> spellings(const std::filesystem::path& parent, std::string_view name, Keep keep);
  bool is_folder(const std::filesystem::path& path);

  // Names compared ignoring ASCII case, with no lower-cased copy made for each lookup.
  struct AsciiCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
  };
  struct AsciiCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  struct Listing {
    // Name, ignoring ASCII case → its spellings there, in byte order.
    std::unordered_map<std::string, std::vector<std::string>, AsciiCaseHash, AsciiCaseEqual> names;
    // False when the folder could not be read: its listed spellings are then asked for by name.
    bool complete = true;
    // Whether `name` itself, spelled so, is among the names.
    bool holds(std::string_view name) const;
  };
  const Listing& listing_of(const std::filesystem::path& parent);
  const Listing& listing_at(const std::string& key, const std::filesystem::path& parent);

  // The folder a listed path's folders lead to, and its listing; none where one of them lies
  // under no spelling, the folder then being where a pass that makes them puts them.
  struct Chain {
    std::filesystem::path folder;
    const Listing* listing = nullptr;
  };
  // Through every name of `names` but the last, from `folder`.
  Chain descend(const std::filesystem::path& folder, const std::vector<std::string_view>& names);
  // The file `name` in `parent`, whose listing is `known`: the spelling it lies under, or the
  // listed one, where a pass places it, when none lies there.
  struct Found {
    Spot spot;
    bool lies = false;
  };
  Found search_in(const std::filesystem::path& parent, const Listing& known, std::string_view name);
  // None where `listed` names nothing.
  std::optional<Found> found_of(const std::filesystem::path& folder, std::string_view listed);
  Found found_in(const Chain& chain, std::string_view name);

  // By folder path. Nodes stay put as the map grows, so a Chain's listing stays valid.
  std::unordered_map<std::string, Listing> listings_;
  // Folder path → whether a folder lies there (links followed).
  std::unordered_map<std::string, bool> folders_;
  // The game folder's path and a listed path's folders, as listed, → where they lead.
  std::unordered_map<std::string, Chain> chains_;
  // The last game folder asked about and its text: a pass asks about one folder for every file.
  std::filesystem::path::string_type last_folder_;
  std::string last_folder_text_;
  // The folders part of a listed path ("Data/enUS") → the chain it leads to, in that game folder.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, const Chain*, TextHash, std::equal_to<>> parents_;
};

// PathSpellings::folder_spellings and locate for a single lookup; a pass over many files keeps
// one PathSpellings instead.
std::vector<std::filesystem::path> folder_spellings(const std::filesystem::path& parent, std::string_view name);
std::filesystem::path locate_listed_path(const std::filesystem::path& folder, std::string_view listed);
// The same with the pass's PathSpellings, through its listings, so that a loop over many files
// of one folder lists it once instead of once for each of them. Never by a query of the listed
// spelling alone: a drive that ignores letter case answers it for a file under another spelling
// as well, and some drivers (exfat-fuse) keep what was read under each spelling apart, so every
// read, hash, fingerprint and write of a file goes by the spelling its folder lists.
std::filesystem::path locate_listed_path(const std::filesystem::path& folder, std::string_view listed,
                                         PathSpellings& spellings);

// The spelling a new folder `name` takes inside the folder whose relative key (ASCII lower case,
// "/"-separated, empty for the game folder) is `parent_key`: the client model's own for Data, the
// locale folders in Data and WTF, so that every list makes them alike; otherwise `name`.
std::string_view new_folder_spelling(std::string_view parent_key, std::string_view name);

// `relative` ("/"-separated) with each folder spelled as new_folder_spelling makes it: where a
// pass that makes its folders puts the file (unless a folder lies there already under another
// spelling).
std::string spelled_as_made(std::string_view relative);

// Puts `spellings`, the names in that folder that equal `name` ignoring ASCII case, in the order
// in which they are the folder `name`: new_folder_spelling's first where it lies there, then byte
// order. The first of them that is a folder is that folder, for every file of every list.
void order_folder_spellings(std::string_view parent_key, std::string_view name, std::vector<std::string>& spellings);

}  // namespace velmoran
