#pragma once
// The one flag by which a waiter tells work it no longer waits for to stop.
#include <atomic>
#include <memory>

namespace velmoran {

// Set when the waiter gave up on a piece of work; the work stops at its next look (an HTTP
// transfer aborts from its progress callback), so an abandoned request does not linger.
using AbandonToken = std::shared_ptr<std::atomic<bool>>;

}  // namespace velmoran
