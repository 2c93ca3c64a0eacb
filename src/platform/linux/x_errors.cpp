#include "platform/linux/x_errors.hpp"

#include <mutex>
#include <set>

namespace velmoran::platform::keys {
namespace {

std::mutex connections_mutex;
std::set<Display*> own_connections;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> held(connections_mutex);
    if (own_connections.contains(display)) return 0;
    previous = previous_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void own_x_errors_of(Display* display) {
  {
    std::lock_guard<std::mutex> held(connections_mutex);
    own_connections.insert(display);
  }
  // Taken again where another handler replaced this one since (the window toolkit sets its own
  // when it starts, after the put-back at the launcher's start), with that one behind it.
  const XErrorHandler was = XSetErrorHandler(on_x_error);
  if (was == on_x_error) return;
  std::lock_guard<std::mutex> held(connections_mutex);
  previous_handler = was;
}

void release_x_errors_of(Display* display) {
  std::lock_guard<std::mutex> held(connections_mutex);
  own_connections.erase(display);
}

}  // namespace velmoran::platform::keys
