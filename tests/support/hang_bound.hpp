#pragma once
// The one bound against hangs for the C++ tests. A test waits for the state that ends a step and
// gives up only after this long, far beyond what the step takes on a small machine that other
// work keeps busy; a CI run (CI set, as CI services do) gets three times as much. Tests of a
// time rule (a stall limit, how quickly a stop ends a wait) keep the bounds of the rule instead.
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace velmoran::testing {

inline std::chrono::seconds hang_bound() {
  const char* ci = std::getenv("CI");
  const std::string_view value = ci ? ci : "";
  const bool under_ci = !value.empty() && value != "false" && value != "0";
  return std::chrono::seconds(under_ci ? 180 : 60);
}

// Looks at `done` every 10 ms until it holds or the hang bound has passed; returns its answer.
template <class Done>
bool eventually(Done&& done) {
  const auto end = std::chrono::steady_clock::now() + hang_bound();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmoran::testing
