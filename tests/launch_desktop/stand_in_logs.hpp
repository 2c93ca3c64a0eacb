#pragma once
// What the stand-in game writes, read back by the tests and by the programs they start (no test
// framework needed), and the typing's timing for it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/auto_login.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {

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

// Timing for a stand-in game on a test display: the product's own waits around the keys (the
// settling of new mappings before the first, the game's reading of the last ones), generous
// searches where a loaded machine is slow to start the stand-in.
inline AutoLoginTiming quick_timing() {
  AutoLoginTiming timing;
  // A test that passes ends as soon as its keys are in.
  timing.search_pause = std::chrono::milliseconds(20);
  // The stand-in's window may take up to the hang bound to appear.
  timing.window_searches = static_cast<int>(hang_bound() / timing.search_pause);
  timing.settle_wait = std::chrono::milliseconds(100);
  timing.front_wait = std::chrono::milliseconds(50);
  return timing;
}

}  // namespace velmoran::testing
