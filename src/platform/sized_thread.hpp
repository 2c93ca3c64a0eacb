#pragma once
// A one-shot thread with a stack of a chosen size (std::thread cannot set one), run to its end.
#include <cstddef>
#include <expected>
#include <functional>

namespace velmoran::platform {

// Starts `body` on a new thread named `name` (at most 15 characters are kept) with a stack of
// `stack_bytes`, and waits until it has ended. Fails with the system's error number when the
// thread cannot be started; the body then never runs.
std::expected<void, int> run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                             std::function<void()> body);

}  // namespace velmoran::platform
