#include "platform/program_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/unique_handle.hpp"

extern char** environ;

namespace velmoran::platform {
namespace {

std::vector<char*> argument_vector(const std::string& program, const ProgramStart& start) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : start.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (!start.verbatim_tail.empty()) argv.push_back(const_cast<char*>(start.verbatim_tail.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

bool runs_natively(const std::filesystem::path& program) {
  if (::access(program.c_str(), X_OK) != 0) return false;
  const UniqueHandle file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  char magic[4] = {0, 0, 0, 0};
  const ssize_t got = ::read(file.get(), magic, sizeof magic);
  if (got >= 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') return true;
  return got >= 2 && magic[0] == '#' && magic[1] == '!';
}

std::expected<std::uint32_t, int> start_program(const ProgramStart& start) {
  const std::string program = start.program.string();
  const std::string folder = start.working_folder.string();
  auto argv = argument_vector(program, start);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return std::unexpected(error);
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(error);
  }
  int error = 0;
  for (int stream = 0; stream < 3 && error == 0; ++stream) {
    error = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of ours goes with it, however it was opened: libraries (libcurl's sockets among
  // them) do not all mark theirs close-on-exec, and a game that held the launcher's connection
  // to the website would keep it open for as long as it runs.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0 && !folder.empty()) error = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own session: the game outlives the launcher and its terminal.
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  pid_t pid = -1;
  if (error == 0) error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(error);

  // Nobody waits for the game; this collects it when it ends so it leaves no zombie behind.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::uint32_t>(pid);
}

std::expected<void, int> start_program_after_exit(const ProgramStart& start) {
  // Everything the child needs is prepared here: after fork it may only make async-signal-safe
  // calls.
  const std::string program = start.program.string();
  const std::string folder = start.working_folder.string();
  auto argv = argument_vector(program, start);
  const pid_t parent = ::getpid();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int descriptor_end = open_max > 3 && open_max < (1L << 20) ? static_cast<int>(open_max) : (1 << 16);

  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno);
  if (child == 0) {
    // Of this process's descriptors only the standard streams go on, as with start_program, and
    // at once: a lock or connection held here would outlive the launcher while this waits.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int descriptor = 3; descriptor < descriptor_end; ++descriptor) ::close(descriptor);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    // This process ends in exec or _exit, so no destructor runs: the descriptor is closed here.
    UniqueHandle null(::open("/dev/null", O_RDWR));
    if (null) {
      ::dup2(null.get(), 0);
      ::dup2(null.get(), 1);
      ::dup2(null.get(), 2);
      // Given one of the three standard numbers, it now is that stream and stays open.
      if (null.get() <= 2) {
        null.release();
      } else {
        null.close();
      }
    }
    // Wait for the launcher to end (this process is then handed to another parent); give up
    // without starting anything if it is still running after a minute.
    const timespec pause{0, 20 * 1000 * 1000};
    for (int tick = 0; ::getppid() == parent; ++tick) {
      if (tick >= 3000) ::_exit(1);
      ::nanosleep(&pause, nullptr);
    }
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return {};
}

std::string release_platform_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

bool release_package_is_installer() { return false; }

std::optional<std::filesystem::path> registered_installation_folder(std::string_view) { return std::nullopt; }

std::expected<void, int> copy_permissions(const std::filesystem::path& model, const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(model.c_str(), &info) != 0) return std::unexpected(errno);
  if (::chmod(target.c_str(), info.st_mode & 07777) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace velmoran::platform
