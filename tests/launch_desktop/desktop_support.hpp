#pragma once
// The stand-in game on the test's virtual X server: started in a folder, its key log read back,
// and ended by its process id when the test is done with it.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launch/auto_login.hpp"
#include "launch_desktop/stand_in_logs.hpp"
#include "support/scratch.hpp"

namespace velmoran::testing {

// The whole keyboard mapping of the test's display, to compare before and after typing.
std::vector<unsigned long> keyboard_mapping();

// Puts the pointer back where it was when this was made, so a test that moves it (or whose game
// does) leaves the next test's desktop as it found it.
class PointerKept {
 public:
  PointerKept();
  ~PointerKept();
  PointerKept(const PointerKept&) = delete;
  PointerKept& operator=(const PointerKept&) = delete;
  // Moves the pointer to the middle of the screen.
  void move_to_middle_of_screen();

 private:
  std::optional<std::pair<int, int>> was_;
};

// Points XDG_RUNTIME_DIR, where the typing lock and the record of what typing changed live, at
// `folder` (made if missing) while this lives: the test's own, never another run's on the same
// machine. The variable is as it was afterwards.
class RuntimeFolderKept {
 public:
  explicit RuntimeFolderKept(const std::filesystem::path& folder);
  ~RuntimeFolderKept();
  RuntimeFolderKept(const RuntimeFolderKept&) = delete;
  RuntimeFolderKept& operator=(const RuntimeFolderKept&) = delete;

 private:
  std::optional<std::string> was_;
};

inline std::filesystem::path stand_in_game() { return VELMORAN_STAND_IN_GAME; }

// Ends one process this test started.
class StartedProcess {
 public:
  explicit StartedProcess(std::optional<std::uint32_t> pid = std::nullopt) : pid_(pid) {}
  ~StartedProcess() { end(); }
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  void adopt(std::uint32_t pid) {
    end();
    pid_ = pid;
  }
  void end() {
    if (pid_) ::kill(static_cast<pid_t>(*pid_), SIGTERM);
    pid_.reset();
  }

 private:
  std::optional<std::uint32_t> pid_;
};

}  // namespace velmoran::testing
