// The demo's launcher wrapper (scripts/demo-launcher) inside the demo's display and keyring
// (scripts/with-virtual-display, scripts/with-keyring), as scripts/run nests them, around a
// stand-in launcher that leaves a program running: a game it started, the launcher it restarted
// after its update, or a game that restarted launcher started. While that program lives, the
// display and the keyring are there for it and the whole nest keeps running; it returns once the
// program has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/hang_bound.hpp"
#include "support/scratch.hpp"

extern char** environ;

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The program left running: once the program that started it has ended (its id is the last
// argument), it notes who has taken it over as its parent and whether the keyring and the
// display answer, then lives until the test releases it.
constexpr const char* kLeftRunning = R"sh(
dir=$1
eval "starter=\${$#}"
parent() { sed -n 's/^PPid:[[:space:]]*//p' "/proc/$$/status"; }
while [ "$(parent)" = "$starter" ]; do sleep 0.02; done
taken_over_by=$(cat "/proc/$(parent)/comm")
{
  echo "parent $taken_over_by"
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    echo "keyring up"
  else
    echo "keyring down"
  fi
  if xdpyinfo >/dev/null 2>&1; then echo "display up"; else echo "display down"; fi
} >"$dir/report.partial"
mv "$dir/report.partial" "$dir/report"
read -r _ <"$dir/release" || true
echo ended >"$dir/ended"
)sh";

struct LeftRunning {
  const char* name;
  // How each stand-in launcher in turn starts the next program; the last one starts kLeftRunning.
  std::vector<std::string> starts;
  friend void PrintTo(const LeftRunning& left, std::ostream* out) { *out << left.name; }
};

class DemoLauncher : public ::testing::TestWithParam<LeftRunning> {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(path("release").c_str(), 0600), 0); }

  void TearDown() override {
    release();
    if (nest_ > 0 && !ended_) {
      ::kill(-nest_, SIGTERM);
      int status = 0;
      ::waitpid(nest_, &status, 0);
    }
  }

  fs::path path(const char* name) const { return scratch_.path() / name; }

  void start_nest(const std::vector<std::string>& starts) {
    const std::string scripts = VELMORAN_SCRIPTS_DIR;
    std::vector<std::string> command = {scripts + "/with-virtual-display", scripts + "/with-keyring", "bash",
                                        scripts + "/demo-launcher"};
    for (const auto& how : starts) {
      command.push_back(VELMORAN_STAND_IN_LAUNCHER);
      command.push_back(how);
    }
    for (const char* word : {"/bin/sh", "-c", kLeftRunning, "left-running"}) command.emplace_back(word);
    command.push_back(scratch_.path().string());

    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string log = path("nest.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A group of its own, so that a failed test can end all of it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int error = posix_spawn(&nest_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(error, 0);
  }

  bool nest_ended() {
    if (ended_) return true;
    if (::waitpid(nest_, &status_, WNOHANG) == nest_) ended_ = true;
    return ended_;
  }

  // Lets the program left running end (the writer's end of its fifo opens and closes again).
  void release() {
    const int writer = ::open(path("release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }

  testing::ScratchFolder scratch_;
  pid_t nest_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

TEST_P(DemoLauncher, LastsUntilTheProgramLeftRunningHasEnded) {
  start_nest(GetParam().starts);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(path("report")) || nest_ended(); }))
      << "the program left running never reported";
  EXPECT_FALSE(nest_ended()) << "the demo ended under the program left running:\n" << testing::read_text(path("nest.log"));
  // The system keeps the first 15 characters of a program's name.
  EXPECT_EQ(testing::read_text(path("report")),
            "parent " + std::string("velmoran-wait-all").substr(0, 15) + "\nkeyring up\ndisplay up\n");

  // The program may not have opened its fifo yet: release it until it has ended.
  ASSERT_TRUE(testing::eventually([&] {
    release();
    return nest_ended();
  })) << testing::read_text(path("nest.log"));
  EXPECT_TRUE(fs::exists(path("ended"))) << "the demo ended before the program left running";
  ASSERT_TRUE(WIFEXITED(status_)) << status_;
  EXPECT_EQ(WEXITSTATUS(status_), 0) << testing::read_text(path("nest.log"));
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoLauncher,
                         ::testing::Values(LeftRunning{"AGameTheLauncherStarted", {"start"}},
                                           LeftRunning{"TheLauncherRestartedAfterItsUpdate", {"restart"}},
                                           LeftRunning{"AGameTheRestartedLauncherStarted", {"restart", "start"}}),
                         [](const ::testing::TestParamInfo<LeftRunning>& info) { return info.param.name; });

}  // namespace
}  // namespace velmoran
