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

// Deadlines of the launcher's self-update; tests shorten them. A server that keeps sending a
// trickle never trips a stall rule, so each transfer has a deadline of its own.
struct LauncherUpdateDeadlines {
  // The release document, from sending its request until its last byte.
  std::chrono::milliseconds release_document = std::chrono::seconds(30);
  // The package gets this much time, plus the time its size takes at the slowest rate that still
  // counts as a working connection.
  std::chrono::milliseconds package_base = std::chrono::seconds(60);
  std::uint64_t package_min_bytes_per_second = 16 * 1024;

  std::chrono::milliseconds package(std::uint64_t bytes) const {
    const std::uint64_t rate = package_min_bytes_per_second > 0 ? package_min_bytes_per_second : 1;
    return package_base + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
  }
};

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
