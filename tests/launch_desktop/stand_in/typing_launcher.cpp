// Stands for the launcher while it types a login into a game: a program of its own, so a test
// can kill it or let it end in the middle of a login and look at the keyboard it leaves.
//
//   typing-launcher type GAME_PID NAME PASSWORD STOP_BEFORE
//       types the login into the game; with STOP_BEFORE >= 0 the typing stops for good right
//       before that keystroke (from 0), a launcher caught in the middle of a login, and the
//       program waits there until it is killed
//   typing-launcher end-after LINES CHARS_LOG GAME_PID NAME PASSWORD STOP_BEFORE
//       the same typing on a thread of its own; once the game's CHARS_LOG holds LINES lines, the
//       program ends as the launcher does once its window was closed
//   typing-launcher put-back
//       what the launcher does at its start: puts back what a typing of another left
//
// Ends with 0, 2 for wrong arguments, 3 when the lines never came within the hang bound.
#include <unistd.h>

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
  return run_auto_login(typing.game, typing.name, typing.password, testing::native_timing(), opener);
}

Typing typing_from(char** words) {
  return Typing{static_cast<std::uint32_t>(std::strtoul(words[0], nullptr, 10)), words[1], words[2],
                std::atoi(words[3])};
}

int usage() {
  std::fprintf(stderr, "usage: typing-launcher type GAME_PID NAME PASSWORD STOP_BEFORE\n"
                       "       typing-launcher end-after LINES CHARS_LOG GAME_PID NAME PASSWORD STOP_BEFORE\n"
                       "       typing-launcher put-back\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  if (mode == "type" && argc == 6) {
    const AutoLoginOutcome outcome = type(typing_from(argv + 2));
    return outcome == AutoLoginOutcome::Typed ? 0 : 10 + static_cast<int>(outcome);
  }
  if (mode == "end-after" && argc == 8) {
    const std::size_t lines = std::strtoul(argv[2], nullptr, 10);
    const std::string chars = argv[3];
    const Typing typing = typing_from(argv + 4);
    std::thread([typing] { type(typing); }).detach();
    const bool arrived = testing::wait_for_lines(chars, lines).size() >= lines;
    platform::end_typing_for_good();
    std::fflush(nullptr);
    ::_exit(arrived ? 0 : 3);
  }
  if (mode == "put-back" && argc == 2) {
    platform::put_back_left_key_mappings();
    return 0;
  }
  return usage();
}
