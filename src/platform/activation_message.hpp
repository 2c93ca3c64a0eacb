#pragma once
// The one-line message in which a later start asks the single-instance holder to come forward,
// the same on every system.
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace velmoran::platform {

// The longest message worth reading: the request word, a blank and the longest startup id.
std::size_t max_activation_message_length();

// "activate", or "activate {startup id}" when the id is valid, ended by a line feed.
std::string activation_message(std::string_view startup_id);

// The request of one received line (without its line feed); none for anything else.
std::optional<ActivationRequest> parse_activation_message(std::string_view line);

}  // namespace velmoran::platform
