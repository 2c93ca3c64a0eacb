#pragma once
// Symbolic links for the tests of the link guards. Windows makes them only for a user with the
// right (or in developer mode), and wine not at all (its call reports success and makes
// nothing), so a test that needs one is skipped where the system made none.
#include <gtest/gtest.h>

#include <filesystem>

namespace velmoran::testing {

// `link` naming `target` (which need not exist), as std::filesystem's create_symlink and
// create_directory_symlink make it, and true; false when the system made no link. Throws what
// std::filesystem throws on other failures.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace velmoran::testing

#define VELMORAN_FILE_LINK_OR_SKIP(target, link)              \
  if (!::velmoran::testing::make_file_link((target), (link))) \
  GTEST_SKIP() << "this system makes no symbolic links"
#define VELMORAN_FOLDER_LINK_OR_SKIP(target, link)              \
  if (!::velmoran::testing::make_folder_link((target), (link))) \
  GTEST_SKIP() << "this system makes no symbolic links"
