#pragma once
// The checks before a clone reads or writes anything: the source's data folders are not
// redirected through links, and the destination is a named, unlinked folder apart from the
// source. Both only read the file system.
#include <filesystem>

#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"

namespace velmoran {

// The destination guard applied inside the clone source, in a clone source's words: no link or
// hard-linked file from the source folder down to `path`. "Could not safely read the clone source
// {}: {}".
Status read_clone_source_path(const std::filesystem::path& source_root, const std::filesystem::path& path);
// The same for the many files of one listing, through the source folders it holds open (held
// with GuardedFolder::clone_source); the verdict names the file as the guard opened it.
Result<HeldFolders::Verdict> read_clone_source_file(HeldFolders& source_folders, const std::filesystem::path& path);

Status validate_clone_paths(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace velmoran
