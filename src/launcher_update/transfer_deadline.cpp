/*
 * Checks the package's deadline as pieces arrive and words the time-limit messages; a connection
 * that delivers nothing never reaches this check.
 */
#include "launcher_update/transfer_deadline.hpp"

namespace velmoran {

std::string deadline_text(std::chrono::milliseconds deadline) {
  if (deadline < std::chrono::seconds(1)) return std::to_string(deadline.count()) + " milliseconds";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string package_too_slow_text(std::uint64_t bytes, std::chrono::milliseconds window) {
  // Only whole multiples of 1024 become KiB, which keeps the amount exact: 16384 gives "16 KiB",
  // 1536 gives "1536 bytes".
  const std::string amount = bytes >= 1024 && bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                                                                 : std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return "less than " + amount + " of the package arrived within " + deadline_text(window);
}

Status PackageDeadline::arrived(std::uint64_t bytes) {
  // Counted first, so without an announced length a piece extends its own deadline: 16 KiB in
  // total allow 61 seconds by default.
  received_ += bytes;
  const auto allowed = deadlines_.package(total_.value_or(received_));
  if (SteadyClock::now() - start_ <= allowed) return {};
  return fail("the package did not arrive within " + deadline_text(allowed));
}

}  // namespace velmoran
