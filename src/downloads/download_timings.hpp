#pragma once
#include <chrono>

namespace velmoran {

// The fixed waits of the download engine; tests shorten them.
struct DownloadTimings {
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  // From sending a request to its complete response head.
  std::chrono::nanoseconds response_deadline = std::chrono::seconds(30);
  // From asking for the next piece of a body to its arrival.
  std::chrono::nanoseconds stall_limit = std::chrono::seconds(30);
  // After failed attempt n the engine waits n times this.
  std::chrono::nanoseconds retry_wait = std::chrono::seconds(1);
  // After failed move n of a verified file the engine waits n times this.
  std::chrono::nanoseconds publish_wait = std::chrono::milliseconds(250);
};

}  // namespace velmoran
