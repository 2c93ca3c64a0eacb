#pragma once
// The credential store's time limit in the tests. The launcher's own limit is short, so that a
// hung store costs a player seconds; a healthy call on a busy machine (a keyring or wine's
// Credential Manager on two loaded cores) can take about as long. So the tests' store calls run
// with the hang bound as their limit, and only a store that does not answer (a frozen keyring, a
// turn the test holds) ever reaches one: a test of that rule sets a short limit for as long as
// it needs it, and the healthy one comes back afterwards.
#include <chrono>

#include "platform/credential_store.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {

inline std::chrono::milliseconds healthy_credential_store_limit() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(hang_bound());
}

// For the sessions made from now on, as a program's first step and after a short limit.
inline void use_healthy_credential_store_limit() {
  platform::set_credential_store_time_limit(healthy_credential_store_limit());
}

// A short limit for the sessions made while it lives, for a store the test keeps from answering.
class ShortCredentialStoreLimit {
 public:
  explicit ShortCredentialStoreLimit(std::chrono::milliseconds limit) { platform::set_credential_store_time_limit(limit); }
  ~ShortCredentialStoreLimit() { use_healthy_credential_store_limit(); }
  ShortCredentialStoreLimit(const ShortCredentialStoreLimit&) = delete;
  ShortCredentialStoreLimit& operator=(const ShortCredentialStoreLimit&) = delete;
};

}  // namespace velmoran::testing
