// velmoran-wait-all: runs a command and ends once it and every program it left running have
// ended. A program that ends before the programs it started (a launcher that restarts itself
// after installing its update, a launcher that started the game) leaves them to the system's
// first process, and whoever waited for the program alone would tear down what they still use.
// Here they are handed to this process instead (it is their child subreaper), and waited for.
// SIGTERM, SIGINT and SIGHUP are handed on to every program still waited for (the command, and
// the programs it left running, also once it has ended), and the waiting goes on: ending here
// would leave them running without anyone to wait for them.
//
// Usage: velmoran-wait-all COMMAND [ARG]...
// Ends with the command's own exit status, or 128 plus the number of the signal that ended it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int kHandedOn[] = {SIGTERM, SIGINT, SIGHUP};

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The parent's id in /proc/ID/stat, or -1: the field after the state, past the last ')' (the
// program's name before it may hold any character).
pid_t parent_of(const char* id) {
  const std::string path = std::string("/proc/") + id + "/stat";
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char text[1024];
  const ssize_t length = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (length <= 0) return -1;
  text[length] = '\0';
  const char* end_of_name = std::strrchr(text, ')');
  if (!end_of_name) return -1;
  char state = 0;
  int parent = -1;
  if (std::sscanf(end_of_name + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

// Sends `signal` to every child of this process but `left_out`, as /proc (of this process's pid
// namespace) lists them. None of them can be gone with its id given to another program meanwhile:
// a child's id stays its own until this process has reaped it, and the signal is sent between two
// reapings.
void signal_children(int signal, pid_t left_out) {
  DIR* processes = ::opendir("/proc");
  if (!processes) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (id <= 0 || *end != '\0') continue;
    if (id != left_out && parent_of(entry->d_name) == self) ::kill(static_cast<pid_t>(id), signal);
  }
  ::closedir(processes);
}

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
      // The command first, once, also when /proc cannot be read; then every program it left
      // running that was handed to this process.
      if (signal == SIGCHLD) continue;
      if (!result) ::kill(command, signal);
      signal_children(signal, result ? 0 : command);
    }
  }
  return result.value_or(1);
}
