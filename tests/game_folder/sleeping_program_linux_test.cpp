// The stand-in game on Linux: a copy of `sleep`, started through the shell.
#include <cstdlib>
#include <fstream>
#include <string>

#include "game_folder_test_support.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {
namespace {

// The shell's looks, 10 ms apart, that fit in the hang bound: a start or an end that takes long
// on a loaded machine is still waited for.
std::string looks_within_hang_bound() { return std::to_string(hang_bound().count() * 100); }

// The stand-in runs until it is ended, however long the test's steps take; one whose test never
// ends it goes a while after the test's own bound.
std::string lifetime_seconds() { return std::to_string(hang_bound().count() * 10); }

}  // namespace

SleepingProgram::SleepingProgram(const std::filesystem::path& program) {
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program,
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path pid_file = program.string() + ".pid";
  // The shell hands over the id only after the program has replaced the forked shell.
  const std::string command = "'" + program.string() + "' " + lifetime_seconds() + " >/dev/null 2>&1 & pid=$!; "
                              "for i in $(seq " + looks_within_hang_bound() + "); do [ \"$(readlink /proc/$pid/exe)\" = '" + program.string() +
                              "' ] && break; sleep 0.01; done; echo $pid > '" + pid_file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  process_ = pid;
}

SleepingProgram::~SleepingProgram() {
  if (process_ > 0) {
    // kill returns before the program has ended; wait until it no longer runs its file.
    const std::string pid = std::to_string(process_);
    const std::string command = "kill " + pid + " && for i in $(seq " + looks_within_hang_bound() + "); do readlink /proc/" + pid +
                                "/exe >/dev/null 2>&1 || break; sleep 0.01; done";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

}  // namespace velmoran::testing
