// velmoran-wait-all itself: the status it returns is the command's, even when a program the
// command left running later gets the command's process id, and the signals that would end it
// go to the command and the programs it left running instead while it goes on waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_program.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end within the hang bound; its exit status, or -1.
int run(std::vector<std::string> command, const fs::path& log) {
  auto program = testing::ChildProgram::start(std::move(command), log);
  if (!program) return -1;
  const auto status = program->wait();
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

// In a pid namespace of its own the wrapper is process 1 and the command process 2. The command
// leaves a program running and ends with 3; that program waits until id 2 is free again (the
// wrapper has reaped the command), has a child of its own take it (the namespace's last id set to
// 1 makes the next child 2) and ends, so the child, which ends with 7, is handed to the wrapper
// under the command's old id.
constexpr const char* kReusesTheCommandsId = R"sh(
dir=$1
(
  while :; do
    echo 1 >/proc/sys/kernel/ns_last_pid || exit 1
    ( exit 7 ) &
    if [ "$!" = 2 ]; then echo taken >"$dir/reused"; exit 0; fi
    wait "$!"
  done
) &
exit 3
)sh";

TEST(WaitAll, ReturnsTheCommandsStatusWhenALaterProgramGetsItsId) {
  testing::ScratchFolder scratch;
  const fs::path log = scratch.path() / "log";
  // Setting the last id of a pid namespace needs the system administrator's right.
  if (run({"/usr/bin/unshare", "--pid", "--fork", "/bin/sh", "-c", "echo 1 >/proc/sys/kernel/ns_last_pid"}, log) != 0) {
    GTEST_SKIP() << "no pid namespace with a settable last id here: " << testing::read_text(log);
  }
  // A wrapper that never ends is killed with unshare, and everything in its namespace with it.
  const int status = run({"/usr/bin/unshare", "--pid", "--kill-child", VELMORAN_WAIT_ALL, "/bin/bash", "-c",
                          kReusesTheCommandsId, "reuses", scratch.path().string()},
                         log);
  ASSERT_EQ(testing::read_text(scratch.path() / "reused"), "taken\n") << testing::read_text(log);
  EXPECT_EQ(status, 3) << testing::read_text(log);
}

// The program notes each signal it receives in `got`, once `ready` is there; after the first one
// it ends with 5 once the test releases it, so the wrapper must still be waiting by then. A
// program that no wrapper hands anything to ends once the test's folder is gone.
constexpr const char* kNotesSignals = R"sh(
dir=$1
note() { echo "$1" >>"$dir/got"; }
for name in TERM INT HUP; do trap "note $name" "$name"; done
: >"$dir/ready"
until [ -s "$dir/got" ] || [ ! -d "$dir" ]; do sleep 0.01; done
read -r _ <"$dir/release" || true
exit 5
)sh";

// How the signal's program runs: as the command itself, or restarted by it, as the launcher
// restarts itself after its update (a new process once the command has ended, handed to the
// wrapper), when the wrapper ends with the command's status, 0.
struct Handing {
  int signal;
  bool restarted;
};

void PrintTo(const Handing& handing, std::ostream* out) {
  *out << "SIG" << sigabbrev_np(handing.signal) << (handing.restarted ? " to a restarted program" : " to the command");
}

class WaitAllSignal : public ::testing::TestWithParam<Handing> {};

TEST_P(WaitAllSignal, IsHandedOnToEveryProgramWaitedForAndTheWaitingGoesOn) {
  const auto [signal, restarted] = GetParam();
  testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  ASSERT_EQ(::mkfifo((dir / "release").c_str(), 0600), 0);
  std::vector<std::string> command = {"/bin/bash", "-c", kNotesSignals, "notes", dir.string()};
  if (restarted) command.insert(command.begin(), {VELMORAN_STAND_IN_LAUNCHER, "restart"});
  command.insert(command.begin(), VELMORAN_WAIT_ALL);
  auto wrapper = testing::ChildProgram::start(command, dir / "log");
  ASSERT_TRUE(wrapper);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir / "ready") || wrapper->ended(); }));
  ASSERT_FALSE(wrapper->ended()) << testing::read_text(dir / "log");

  wrapper->signal(signal);
  // The note is one write, after the file was made.
  ASSERT_TRUE(testing::eventually([&] { return testing::read_text(dir / "got").ends_with('\n') || wrapper->ended(); }))
      << "the signal never reached the program";
  EXPECT_FALSE(wrapper->ended()) << "the wrapper ended: " << testing::describe_status(wrapper->wait(std::chrono::milliseconds(0)));
  const std::string name = sigabbrev_np(signal);
  EXPECT_EQ(testing::read_text(dir / "got"), name + "\n");

  // The program ends only once its fifo has a writer; until then the wrapper waits for it.
  ASSERT_TRUE(testing::eventually([&] {
    const int writer = ::open((dir / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    return wrapper->ended();
  }));
  const auto status = wrapper->wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(status && WIFEXITED(*status)) << testing::describe_status(status);
  EXPECT_EQ(WEXITSTATUS(*status), restarted ? 0 : 5) << testing::read_text(dir / "log");
}

INSTANTIATE_TEST_SUITE_P(Signals, WaitAllSignal,
                         ::testing::Values(Handing{SIGTERM, false}, Handing{SIGINT, false}, Handing{SIGHUP, false},
                                           Handing{SIGTERM, true}, Handing{SIGINT, true}, Handing{SIGHUP, true}),
                         [](const ::testing::TestParamInfo<Handing>& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.restarted ? "ToARestartedProgram" : "ToTheCommand");
                         });

}  // namespace
}  // namespace velmoran
