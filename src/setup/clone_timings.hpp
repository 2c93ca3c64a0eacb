#pragma once
#include <chrono>

namespace velmoran {

// How often a clone's passes tell the page where they stand; tests that act at a chosen file's
// moment set it to 0, so that every file is told.
struct CloneTimings {
  std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(250);
};

}  // namespace velmoran
