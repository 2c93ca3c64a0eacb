#pragma once
// Where a listed file lies when the file system tells letter case apart. The game runs through
// wine, which finds a file whose name differs only in letter case, so a file whose path equals a
// listed path ignoring ASCII case (data/patch-1.mpq for Data/Patch-1.MPQ) is that listed file:
// it is checked where it lies, and whatever replaces it goes under the listed spelling, with no
// second copy left behind. Where several spellings lie side by side, the listed spelling wins,
// then byte order; the others are not the listed file.
#include <filesystem>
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
  // listed when anything lies there; otherwise the first existing path whose names equal the
  // listed ones ignoring ASCII case, trying at each level the listed spelling first and then the
  // others in byte order; the listed spelling when there is none.
  std::filesystem::path locate(const std::filesystem::path& folder, std::string_view listed);
  // The same, none when nothing lies there under any spelling.
  std::optional<std::filesystem::path> find(const std::filesystem::path& folder, std::string_view listed);

 private:
  // The names in `parent` that equal `name` ignoring ASCII case: `name` first, then the others
  // in byte order.
  std::vector<std::string> listed_spellings(const std::filesystem::path& parent, std::string_view name);
  template <class Keep>
  std::vector<std::filesystem::path> spellings(const std::filesystem::path& parent, std::string_view name, Keep keep);
  bool is_folder(const std::filesystem::path& path);
  // Whether the listing of its folder holds the listed path's own name, spelled so.
  bool lies_there(const std::filesystem::path& folder, std::string_view listed, const std::filesystem::path& as_listed);
  std::optional<std::filesystem::path> search(const std::filesystem::path& parent,
                                              const std::vector<std::string_view>& names, std::size_t at);

  struct Listing {
    // ASCII-lower-cased name → its spellings there, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> names;
    // False when the folder could not be read: its listed spellings are then asked for by name.
    bool complete = true;
    // Whether `name` itself, spelled so, is among the names.
    bool holds(std::string_view name) const;
  };
  const Listing& listing_of(const std::filesystem::path& parent);
  const Listing& listing_at(const std::string& key, const std::filesystem::path& parent);
  // By folder path.
  std::unordered_map<std::string, Listing> listings_;
  // The folder of the last lookup, and its text.
  std::filesystem::path folder_;
  std::string folder_key_;
  // Folder path → whether a folder lies there (links followed).
  std::unordered_map<std::string, bool> folders_;
};

// PathSpellings::folder_spellings and locate for a single lookup; a pass over many files keeps
// one PathSpellings instead.
std::vector<std::filesystem::path> folder_spellings(const std::filesystem::path& parent, std::string_view name);
std::filesystem::path locate_listed_path(const std::filesystem::path& folder, std::string_view listed);

// After a verified file was moved to `placed`, its listed spelling: removes `replaced`, the file
// that stood for it under another spelling (what locate_listed_path gave before the move), and
// then that file's folders that are left empty and are not spelled as listed. Nothing happens
// when both name the same file, or when `replaced` is no longer a plain file.
Status remove_replaced_spelling(const std::filesystem::path& folder, const std::filesystem::path& replaced,
                                const std::filesystem::path& placed);

}  // namespace velmoran
