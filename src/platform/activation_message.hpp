#pragma once
// The one-line message in which a later start asks the single-instance holder to come forward,
// the same on every system.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace velmoran::platform {

// "activate", or "activate {startup id}" when the id is valid, ended by a line feed.
std::string activation_message(std::string_view startup_id);

// Reads the one line a later start sends, piece by piece through `read_some` (which fills the
// buffer and gives the byte count; none when nothing more comes in time), up to the longest
// request. None when no whole line arrived.
std::optional<std::string> read_activation_line(const std::function<std::optional<std::size_t>(char*, std::size_t)>& read_some);

// The request of one received line (without its line feed); none for anything else.
std::optional<ActivationRequest> parse_activation_message(std::string_view line);

}  // namespace velmoran::platform
