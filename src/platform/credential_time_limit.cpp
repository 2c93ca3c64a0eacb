#include "platform/credential_time_limit.hpp"

#include <atomic>

#include "platform/credential_store.hpp"

namespace velmoran::platform {
namespace {

std::atomic<std::chrono::milliseconds::rep>& time_limit_ms() {
  static std::atomic<std::chrono::milliseconds::rep> limit{kDefaultCredentialStoreTimeLimit.count()};
  return limit;
}

}  // namespace

void set_credential_store_time_limit(std::chrono::milliseconds limit) { time_limit_ms().store(limit.count()); }

std::chrono::milliseconds credential_store_time_limit() { return std::chrono::milliseconds(time_limit_ms().load()); }

std::string time_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " milliseconds";
  const auto seconds = limit.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace velmoran::platform
