#pragma once
// The self-update's transfers end by their deadlines and a low-speed rule, not only by a stall
// rule: a server that keeps sending a trickle would otherwise hold the one operation slot for days.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"

namespace velmoran {

// A deadline as a message gives it: "30 seconds" (whole seconds, rounded down, so the sentence
// stays true), "500 milliseconds" below a second.
std::string deadline_text(std::chrono::milliseconds deadline);

// "less than 16 KiB of the package arrived within 60 seconds": the package's low-speed rule of
// `bytes` within `window`, which holds whatever length the server announced.
std::string package_too_slow_text(std::uint64_t bytes, std::chrono::milliseconds window);

// The package's deadline grows with its size: the announced length, or while none is announced,
// the bytes that have arrived so far. It runs from the package request.
class PackageDeadline {
 public:
  explicit PackageDeadline(const LauncherUpdateDeadlines& deadlines)
      : deadlines_(deadlines), start_(SteadyClock::now()) {}

  void announce(std::optional<std::uint64_t> total) { total_ = total; }
  // Counts a piece that arrived; fails once the time that the package's size allows is up.
  Status arrived(std::uint64_t bytes);

 private:
  LauncherUpdateDeadlines deadlines_;
  SteadyClock::time_point start_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
};

}  // namespace velmoran
