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
#include "support/hang_bound.hpp"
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

// Timing for a stand-in game on a test display.
inline AutoLoginTiming quick_timing() {
  AutoLoginTiming timing;
  // Generous where a loaded machine is slow (the stand-in's start, its reading of remapped keys);
  // a test that passes ends as soon as its keys are in.
  timing.search_pause = std::chrono::milliseconds(20);
  // The stand-in's window may take up to the hang bound to appear.
  timing.window_searches = static_cast<int>(testing::hang_bound() / timing.search_pause);
  timing.settle_wait = std::chrono::milliseconds(100);
  timing.front_wait = std::chrono::milliseconds(50);
  timing.mapping_settle = std::chrono::milliseconds(500);
  timing.mapping_hold = std::chrono::milliseconds(2000);
  return timing;
}

inline std::filesystem::path stand_in_game() { return VELMORAN_STAND_IN_GAME; }

// The lines of a log file the stand-in writes.
inline std::vector<std::string> log_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the file holds at least `count` lines (or the time is up) and returns them.
inline std::vector<std::string> wait_for_lines(const std::filesystem::path& file, std::size_t count,
                                               std::chrono::milliseconds limit = hang_bound()) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto lines = log_lines(file);
  while (lines.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = log_lines(file);
  }
  return lines;
}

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
