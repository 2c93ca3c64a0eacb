// Stands for the launcher while it types a login into a game: a program of its own, so a test
// can kill it or let it end in the middle of a login and look at the keyboard it leaves.
//
//   typing-launcher [--no-runtime-folder] MODE ARG...
//
//   type GAME_PID NAME PASSWORD STOP_BEFORE
//       types the login into the game; with STOP_BEFORE >= 0 the typing stops for good right
//       before that keystroke (from 0), a launcher caught in the middle of a login, and the
//       program waits there until it is killed
//   end-after LINES CHARS_LOG GAME_PID NAME PASSWORD STOP_BEFORE
//       the same typing on a thread of its own; once the game's CHARS_LOG holds LINES lines, the
//       program ends as the launcher does once its window was closed
//   end-on-signal GAME_PID NAME PASSWORD STOP_BEFORE
//       the same typing on a thread of its own; a SIGTERM, SIGINT or SIGHUP ends the program as
//       it ends the launcher
//   put-back
//       what the launcher does at its start: puts back what a typing of another left
//
// --no-runtime-folder: the program runs without a private runtime folder (XDG_RUNTIME_DIR unset
// and, in a mount namespace of its own, /tmp/velmoran-UID a folder that is not its own).
//
// Ends with 0, 2 for wrong arguments, 3 when the lines never came within the hang bound, 4 when
// there can be no runtime-folder-less run here, 10 and up for a typing that did not end Typed.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "launch/auto_login.hpp"
#include "launch_desktop/hooked_desktop.hpp"
#include "launch_desktop/stand_in_logs.hpp"

namespace {

using namespace velmoran;

struct Typing {
  std::uint32_t game = 0;
  std::string name;
  std::string password;
  int stop_before = -1;
};

AutoLoginOutcome type(const Typing& typing) {
  const int stop_before = typing.stop_before;
  const DesktopOpener opener = [stop_before] {
    return testing::desktop_with_hook(platform::GameDesktop::open(), stop_before, [](platform::WindowHandle) {
      for (;;) ::pause();
    });
  };
  return run_auto_login(typing.game, typing.name, typing.password, testing::quick_timing(), opener).outcome;
}

Typing typing_from(char** words) {
  return Typing{static_cast<std::uint32_t>(std::strtoul(words[0], nullptr, 10)), words[1], words[2],
                std::atoi(words[3])};
}

// Hides the runtime folders this process could use, in a mount namespace of its own.
bool without_runtime_folder() {
  ::unsetenv("XDG_RUNTIME_DIR");
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string fallback = "/tmp/velmoran-" + std::to_string(::getuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Open to others: not a private folder of this user's.
  return ::mount("tmpfs", fallback.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

int usage() {
  std::fprintf(stderr, "usage: typing-launcher [--no-runtime-folder] type GAME_PID NAME PASSWORD STOP_BEFORE\n"
                       "       typing-launcher [--no-runtime-folder] end-after LINES CHARS_LOG GAME_PID NAME PASSWORD "
                       "STOP_BEFORE\n"
                       "       typing-launcher [--no-runtime-folder] end-on-signal GAME_PID NAME PASSWORD STOP_BEFORE\n"
                       "       typing-launcher [--no-runtime-folder] put-back\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && std::string_view(argv[at]) == "--no-runtime-folder") {
    if (!without_runtime_folder()) {
      std::perror("typing-launcher: no run without a runtime folder here");
      return 4;
    }
    ++at;
  }
  if (at >= argc) return usage();
  const std::string_view mode = argv[at];
  const int words = argc - at - 1;
  char** args = argv + at + 1;
  if (mode == "type" && words == 4) {
    const AutoLoginOutcome outcome = type(typing_from(args));
    return outcome == AutoLoginOutcome::Typed ? 0 : 10 + static_cast<int>(outcome);
  }
  if (mode == "end-after" && words == 6) {
    const std::size_t lines = std::strtoul(args[0], nullptr, 10);
    const std::string chars = args[1];
    const Typing typing = typing_from(args + 2);
    std::thread([typing] { type(typing); }).detach();
    const bool arrived = testing::wait_for_lines(chars, lines).size() >= lines;
    platform::end_typing_for_good();
    std::fflush(nullptr);
    ::_exit(arrived ? 0 : 3);
  }
  if (mode == "end-on-signal" && words == 4) {
    // Taken by this thread alone: the typing's thread starts with them blocked too.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const Typing typing = typing_from(args);
    std::thread([typing] { type(typing); }).detach();
    int received = 0;
    ::sigwait(&ending, &received);
    platform::end_typing_for_good();
    std::fflush(nullptr);
    ::_exit(0);
  }
  if (mode == "put-back" && words == 0) {
    platform::put_back_left_key_mappings();
    return 0;
  }
  return usage();
}
