#pragma once
// Symbolic links for the tests of the link guards. Windows makes them only for a user with the
// right (or in developer mode), and wine not at all (its call reports success and makes
// nothing), so a test that needs one is skipped where the system made none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace velmoran::testing {

// `link` naming `target` (which need not exist), as std::filesystem's create_symlink and
// create_directory_symlink make it, and true; false when the system made no link. Throws what
// std::filesystem throws on other failures.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

// What a program that exchanges a folder the launcher holds open does: the folder at `held` goes
// to `away` and the folder `outside` takes its place, both real folders. False where the system
// does not move a folder that is held open (Windows), with nothing moved.
inline bool exchange_folder(const std::filesystem::path& held, const std::filesystem::path& away,
                            const std::filesystem::path& outside) {
  std::error_code error;
  std::filesystem::rename(held, away, error);
  if (error) return false;
  std::filesystem::rename(outside, held);
  return true;
}

// Every entry below `folder` by its "/"-separated relative path: a file as its bytes, anything
// else as "<not a file>"; empty when the folder is not there. Two views taken before and after a
// step tell whether the step changed anything there.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (!entry.is_regular_file()) {
      tree[relative] = "<not a file>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    tree[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return tree;
}

}  // namespace velmoran::testing

#define VELMORAN_FILE_LINK_OR_SKIP(target, link)              \
  if (!::velmoran::testing::make_file_link((target), (link))) \
  GTEST_SKIP() << "this system makes no symbolic links"
#define VELMORAN_FOLDER_LINK_OR_SKIP(target, link)              \
  if (!::velmoran::testing::make_folder_link((target), (link))) \
  GTEST_SKIP() << "this system makes no symbolic links"
