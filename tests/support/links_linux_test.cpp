/*
 * Makes links through std::filesystem, which throws on failure, so the answer is always true and
 * the skip macros never skip here.
 */
#include "support/links.hpp"

namespace velmoran::testing {

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory_symlink(target, link);
  return true;
}

}  // namespace velmoran::testing
