// Stands for the launcher around the programs it leaves running: starts a program the way the
// launcher does, then ends at once.
//
//   stand-in-launcher restart PROGRAM [ARG]...  as after installing its own update: PROGRAM starts
//                                               once this process has ended
//   stand-in-launcher start PROGRAM [ARG]...    as PLAY starts the game: in its own session, at once
//
// PROGRAM gets this process's id after the given arguments, so that it can tell when its
// starter has ended.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_start.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stand-in-launcher restart|start PROGRAM [ARG]...\n");
    return 2;
  }
  const std::string_view how = argv[1];
  velmoran::platform::ProgramStart start;
  start.program = argv[2];
  start.arguments.assign(argv + 3, argv + argc);
  start.arguments.push_back(std::to_string(::getpid()));
  if (how == "restart") {
    if (!velmoran::platform::start_program_after_exit(start)) return 1;
  } else if (how == "start") {
    if (!velmoran::platform::start_program(start)) return 1;
  } else {
    std::fprintf(stderr, "stand-in-launcher: unknown way to start: %s\n", argv[1]);
    return 2;
  }
  // The launcher ends this way after its update; the game's launcher may as well.
  std::fflush(nullptr);
  ::_exit(0);
}
