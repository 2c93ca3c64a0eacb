#pragma once
// The credential store's time limit as both sides of the store read it.
#include <chrono>
#include <string>

namespace velmoran::platform {

// The limit set_credential_store_time_limit last set (kDefaultCredentialStoreTimeLimit before).
std::chrono::milliseconds credential_store_time_limit();

// "5 seconds", "1 second", "500 milliseconds".
std::string time_limit_text(std::chrono::milliseconds limit);

}  // namespace velmoran::platform
