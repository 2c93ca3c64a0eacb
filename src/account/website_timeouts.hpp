#pragma once
#include <chrono>

namespace velmoran {

// Total time-outs (from sending a request until its body has been read) of the website's
// requests: the account session's and the realm documents'.
struct WebsiteTimeouts {
  std::chrono::milliseconds session = std::chrono::seconds(15);
  std::chrono::milliseconds realm_status = std::chrono::seconds(10);
};

}  // namespace velmoran
