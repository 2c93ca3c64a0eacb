#pragma once
// The credential store's time limit as both sides of the store apply it to a session's calls.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace velmoran::platform {

// The limit set_credential_store_time_limit last set (kDefaultCredentialStoreTimeLimit before).
std::chrono::milliseconds credential_store_time_limit();

// "5 seconds", "1 second", "500 milliseconds".
std::string time_limit_text(std::chrono::milliseconds limit);

// A call starts with earlier_time_out: when it gives a failure, the call answers with it and is
// not made. Otherwise the call must end by call_deadline (which has passed already when the
// session waited out its limit for its turn); a call that does not is answered with time_out,
// given the store's name as the player knows it ("the Secret Service").
std::optional<CredentialStoreFailure> earlier_time_out(CredentialStoreSession& session);
std::chrono::steady_clock::time_point call_deadline(CredentialStoreSession& session);
CredentialStoreFailure time_out(CredentialStoreSession& session, std::string_view store);

}  // namespace velmoran::platform
