#include <windows.h>

#include "support/links.hpp"

namespace velmoran::testing {
namespace {

// The C++ library of the cross compiler makes no links on Windows: the system's own call does.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, DWORD kind) {
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PRIVILEGE_NOT_HELD) return false;
    throw std::filesystem::filesystem_error("cannot create symlink", target, link,
                                            std::error_code(static_cast<int>(error), std::system_category()));
  }
  // The link's own attributes: made only if they say it is one.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  return make_link(target, link, 0);
}

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  return make_link(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

}  // namespace velmoran::testing
