// Answers clone destinations inside a mount namespace of its own with bind mounts, a program of
// its own so the test process itself never forks and goes on working in the copy:
//
//   clone-paths-in-namespace [--bind SHOWN AT]... [--check SOURCE DESTINATION]...
//
// mounts each SHOWN folder at AT (never seen outside this process), then prints one line per
// check: "accepted", or the refusal's message. Ends with 0, 2 for wrong arguments, 3 when no
// mount namespace or bind mount is possible here.
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/clone_paths.hpp"

int main(int argc, char** argv) {
  constexpr int kNoMount = 3;
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<std::pair<std::string, std::string>> checks;
  for (int i = 1; i < argc; i += 3) {
    const std::string_view what = argv[i];
    if (i + 2 >= argc || (what != "--bind" && what != "--check")) {
      std::fprintf(stderr, "usage: clone-paths-in-namespace [--bind SHOWN AT]... [--check SOURCE DESTINATION]...\n");
      return 2;
    }
    (what == "--bind" ? binds : checks).emplace_back(argv[i + 1], argv[i + 2]);
  }
  // A mount namespace of its own (with a user namespace where it does not run as root).
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return kNoMount;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoMount;
  for (const auto& [shown, at] : binds) {
    if (::mount(shown.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoMount;
  }
  for (const auto& [source, destination] : checks) {
    auto checked = velmoran::validate_clone_paths(source, destination);
    std::printf("%s\n", checked ? "accepted" : checked.error().message.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
