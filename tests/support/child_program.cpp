/*
 * Starts a program with posix_spawnp and follows it until its status is collected. The process id
 * and the optional status carry the state between calls: an id of -1 marks a moved-from object,
 * and a stored status means the id may already belong to another process. ended() alone stores the
 * status, and wait() polls it.
 */
#include "support/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace velmoran::testing {

std::optional<ChildProgram> ChildProgram::start(std::vector<std::string> argv, const std::filesystem::path& output,
                                                const Options& options) {
  std::vector<char*> args;
  for (auto& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  // Compares only the part before "=", so both "HOME=/x" and "HOME" match the inherited
  // "HOME=/root".
  const auto changed = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(options.environment.begin(), options.environment.end(), [&](const std::string& change) {
      return std::string_view(change).substr(0, change.find('=')) == name;
    });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changed(*entry)) environment.emplace_back(*entry);
  }
  for (const std::string& change : options.environment) {
    // A change without "=" is a removal, already done by the loop above.
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  // Pointers are taken only once the list is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps what an earlier program wrote to the same file.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Actions run in the order added, so a relative output path is still opened from the test's own
  // folder.
  if (!options.working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  // The test's own signal mask and handlers are not the program's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default handlers set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  return ChildProgram(pid);
}

ChildProgram::ChildProgram(ChildProgram&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // Keeps the moved-from object's destructor from killing the program.
  other.pid_ = -1;
}

ChildProgram::~ChildProgram() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // A killed process ends at once; the wait only collects it.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ChildProgram::signal(int signal) {
  // The check on the id matters: kill() with -1 would signal every process it may reach.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

bool ChildProgram::ended() {
  if (status_) return true;
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // waitpid returns 0 while the program runs, and gives up a status only once.
  if (got == pid_) status_ = status;
  return status_.has_value();
}

std::optional<int> ChildProgram::wait(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  // The state is checked before the clock, so even a zero bound looks once.
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string describe_status(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

}  // namespace velmoran::testing
