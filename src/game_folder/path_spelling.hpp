#pragma once
// Where a listed file lies when the file system tells letter case apart. The game runs through
// wine, which finds a file whose name differs only in letter case, so a file whose path equals a
// listed path ignoring ASCII case (data/patch-1.mpq for Data/Patch-1.MPQ) is that listed file:
// it is checked where it lies, and whatever replaces it goes under the listed spelling, with no
// second copy left behind. Where several spellings lie side by side, the listed spelling wins,
// then byte order; the others are not the listed file.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmoran {

// The folders inside `parent` named `name` ignoring ASCII case (links followed): `parent/name`
// first when it is one, then the others in byte order of their names.
std::vector<std::filesystem::path> folder_spellings(const std::filesystem::path& parent, std::string_view name);

// Where the relative path `listed` ("/" separators) lies in `folder`: the path spelled as listed
// when anything lies there; otherwise the first existing path whose names equal the listed ones
// ignoring ASCII case, trying at each level the listed spelling first and then the others in
// byte order; the listed spelling when there is none. Lists folders only where the listed
// spelling is missing.
std::filesystem::path locate_listed_path(const std::filesystem::path& folder, std::string_view listed);

// After a verified file was moved to `placed`, its listed spelling: removes `replaced`, the file
// that stood for it under another spelling (what locate_listed_path gave before the move), and
// then that file's folders that are left empty and are not spelled as listed. Nothing happens
// when both name the same file, or when `replaced` is no longer a plain file.
Status remove_replaced_spelling(const std::filesystem::path& folder, const std::filesystem::path& replaced,
                                const std::filesystem::path& placed);

}  // namespace velmoran
