#pragma once
// A program a test starts as a process of its own: spawned and exec'd (never a fork of the test
// process, whose other threads may hold a lock the copy would wait on for good), waited for with
// a bound, and killed when the test lets it go while it still runs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hang_bound.hpp"

namespace velmoran::testing {

class ChildProgram {
 public:
  // What a program is started with beyond its arguments.
  struct Options {
    // In this folder when one is given.
    std::filesystem::path working_folder;
    // Changes to this process's environment: "NAME=VALUE" sets, "NAME" takes a variable away.
    std::vector<std::string> environment;
  };
  // Starts `argv` (argv[0] a path, or a name looked up on the search path) with standard input
  // on the null device and its output and errors into `output`; none when it could not be started.
  static std::optional<ChildProgram> start(std::vector<std::string> argv, const std::filesystem::path& output,
                                           const Options& options = {});

  ChildProgram(ChildProgram&& other) noexcept;
  ChildProgram& operator=(ChildProgram&&) = delete;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  // A program still running is killed and collected.
  ~ChildProgram();

  pid_t pid() const { return pid_; }
  // Sends `signal` while the program has not been collected (its id is still its own).
  void signal(int signal);
  // Whether it has ended, without waiting; its status is kept for wait().
  bool ended();
  // Its wait status once it ended, waiting at most `bound`; none when it still ran then.
  std::optional<int> wait(std::chrono::milliseconds bound = hang_bound());

 private:
  explicit ChildProgram(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A wait status in words for a failure message: "exit 3", "signal 9".
std::string describe_status(std::optional<int> status);

}  // namespace velmoran::testing
