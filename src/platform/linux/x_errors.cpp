#include "platform/linux/x_errors.hpp"

#include <mutex>
#include <set>

namespace velmoran::platform::keys {
namespace {

std::mutex connections_mutex;
std::set<Display*> own_connections;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> held(connections_mutex);
    if (own_connections.contains(display)) return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_error_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(on_x_error); });
}

}  // namespace

void own_x_errors_of(Display* display) {
  install_error_handler_once();
  std::lock_guard<std::mutex> held(connections_mutex);
  own_connections.insert(display);
}

void release_x_errors_of(Display* display) {
  std::lock_guard<std::mutex> held(connections_mutex);
  own_connections.erase(display);
}

}  // namespace velmoran::platform::keys
