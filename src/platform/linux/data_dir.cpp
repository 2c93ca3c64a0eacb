/*
 * Finds the folder for per-user data by trying XDG_DATA_HOME, then HOME, then the password
 * database, and fails when none of them gives an absolute path. Nothing is created or checked on
 * disk.
 */
#include "platform/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmoran::platform {

namespace {

std::string home_from_password_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no figure to give; 16384 bytes serve then. An entry too big for
  // the buffer makes getpwuid_r fail, which ends as an empty result.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_local_data_dir() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') home = env;
  if (home.empty()) home = home_from_password_database();
  if (home.empty() || home[0] != '/') return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace velmoran::platform
