#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/processes.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

class ProcessSnapshotTest : public testing::ScratchTest {
 protected:
  // The listed process of that name that runs from `image`, if the snapshot has one.
  static std::optional<ProcessImage> listed(const std::string& name, const fs::path& image) {
    const auto processes = process_snapshot([&](std::string_view listed_name) { return listed_name == name; });
    if (!processes) return std::nullopt;
    for (const auto& process : *processes) {
      if (process.name == name && process.image == image) return process;
    }
    return std::nullopt;
  }
};

// The names of the processes are read through files kept open from one snapshot to the next:
// a process that becomes the game after it was first listed under another name must be seen
// under its new name, and one that has ended must no longer be listed.
TEST_F(ProcessSnapshotTest, AProcessThatTurnsIntoTheGameBetweenSnapshotsIsSeenAsTheGame) {
  const fs::path game = scratch / "Wow.exe";
  fs::copy_file(fs::canonical("/bin/sleep"), game);
  const fs::path go = scratch / "go";
  const fs::path pid_file = scratch / "pid";
  // A shell that waits for the word, then replaces itself with the game.
  const std::string command = "sh -c 'while [ ! -e \"" + go.string() + "\" ]; do sleep 0.01; done; exec \"" +
                              game.string() + "\" 60' >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());

  // Listed first under the shell's name.
  const auto before = process_snapshot([](std::string_view) { return true; });
  ASSERT_TRUE(before);
  bool seen_as_shell = false;
  for (const auto& process : *before) seen_as_shell = seen_as_shell || process.name == "sh";
  EXPECT_TRUE(seen_as_shell);
  EXPECT_FALSE(listed("Wow.exe", game));

  std::ofstream(go) << "go";
  ASSERT_TRUE(testing::eventually([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + pid + "/exe", ec) == game;
  }));
  EXPECT_TRUE(listed("Wow.exe", game)) << "the process is listed under the name it has now";

  ASSERT_EQ(std::system(("kill " + pid).c_str()), 0);
  ASSERT_TRUE(testing::eventually([&] { return !listed("Wow.exe", game); })) << "an ended process is not listed";
}

}  // namespace
}  // namespace velmoran::platform
