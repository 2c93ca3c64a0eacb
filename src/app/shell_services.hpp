#pragma once
// What command bodies need of the desktop shell. The window shell implements it with the web
// view; the command harness implements it with standard output, so every command runs the same
// code in the window, in tests and in the harness.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers a named event with its JSON payload text to every listener. Delivery failures are
  // the sink's business: senders never look at them.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // Opens a folder or file with the system's handler.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Opens an address with the system's handler.
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace velmoran
