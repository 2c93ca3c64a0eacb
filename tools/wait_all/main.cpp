// velmoran-wait-all: runs a command and ends once it and every program it left running have
// ended. A program that ends before the programs it started (a launcher that restarts itself
// after installing its update, a launcher that started the game) leaves them to the system's
// first process, and whoever waited for the program alone would tear down what they still use.
// Here they are handed to this process instead (it is their child subreaper), and waited for.
//
// Usage: velmoran-wait-all COMMAND [ARG]...
// Ends with the command's own exit status, or 128 plus the number of the signal that ended it.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmoran-wait-all COMMAND [ARG]...\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) {
    std::fprintf(stderr, "velmoran-wait-all: cannot collect the programs the command leaves running: %s\n",
                 std::strerror(errno));
    return 1;
  }
  const pid_t command = ::fork();
  if (command < 0) {
    std::fprintf(stderr, "velmoran-wait-all: cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (command == 0) {
    ::execvp(argv[1], argv + 1);
    const int error = errno;
    std::fprintf(stderr, "velmoran-wait-all: cannot start %s: %s\n", argv[1], std::strerror(error));
    ::_exit(error == ENOENT ? 127 : 126);
  }
  int result = 1;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing is left to wait for
    }
    if (ended == command) result = exit_status(status);
  }
  return result;
}
