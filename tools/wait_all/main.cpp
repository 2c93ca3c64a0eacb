// velmoran-wait-all: runs a command and ends once it and every program it left running have
// ended. A program that ends before the programs it started (a launcher that restarts itself
// after installing its update, a launcher that started the game) leaves them to the system's
// first process, and whoever waited for the program alone would tear down what they still use.
// Here they are handed to this process instead (it is their child subreaper), and waited for.
// SIGTERM, SIGINT and SIGHUP are handed on to the command, and the waiting goes on: ending here
// would leave the command running without anyone to wait for it.
//
// Usage: velmoran-wait-all COMMAND [ARG]...
// Ends with the command's own exit status, or 128 plus the number of the signal that ended it.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr int kHandedOn[] = {SIGTERM, SIGINT, SIGHUP};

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
  // Taken from a descriptor rather than by a handler, so a signal and a child's end are seen one
  // after the other: the command's id is only signalled before it was reaped, never once the
  // system may have given it to another program.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (const int signal : kHandedOn) sigaddset(&watched, signal);
  sigset_t before;
  if (::sigprocmask(SIG_BLOCK, &watched, &before) != 0) {
    std::fprintf(stderr, "velmoran-wait-all: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::fprintf(stderr, "velmoran-wait-all: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }
  const pid_t command = ::fork();
  if (command < 0) {
    std::fprintf(stderr, "velmoran-wait-all: cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (command == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execvp(argv[1], argv + 1);
    const int error = errno;
    std::fprintf(stderr, "velmoran-wait-all: cannot start %s: %s\n", argv[1], std::strerror(error));
    ::_exit(error == ENOENT ? 127 : 126);
  }
  // The command's status, taken once: a program left running may later get the same id.
  std::optional<int> result;
  for (;;) {
    // Every child that has ended, then whatever signal came meanwhile.
    bool children_left = true;
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended < 0) {
        if (errno == EINTR) continue;
        children_left = false;  // ECHILD: nothing is left to wait for
        break;
      }
      if (ended == 0) break;
      if (!result && ended == command) result = exit_status(status);
    }
    if (!children_left) break;
    pollfd wait_for{signals, POLLIN, 0};
    if (::poll(&wait_for, 1, -1) < 0 && errno != EINTR) {
      std::fprintf(stderr, "velmoran-wait-all: cannot watch for signals: %s\n", std::strerror(errno));
      return 1;
    }
    signalfd_siginfo received{};
    while (::read(signals, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
      const int signal = static_cast<int>(received.ssi_signo);
      if (signal != SIGCHLD && !result) ::kill(command, signal);
    }
  }
  return result.value_or(1);
}
