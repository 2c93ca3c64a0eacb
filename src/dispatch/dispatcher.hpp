#pragma once
// The one handler of page calls: finds the command by name, decodes its arguments, runs it
// inline or as a task, and answers exactly once.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/result.hpp"

namespace velmoran {

// Arguments that arrived as raw bytes instead of a JSON object; every page argument of the
// command is then refused.
struct RawArguments {
  std::string bytes;
};

using CallArguments = std::variant<nlohmann::ordered_json, RawArguments>;

// Receives the answer: the result as JSON text ("null" when the command has none), or the one
// rejection message.
using Responder = std::function<void(Result<std::string>)>;

struct PageCall {
  std::string command;
  CallArguments arguments;
  Responder respond;
};

// True when `call.command` is one of the 25 commands (the call is then answered exactly once,
// inline or later from the task pool); false otherwise, leaving the call unanswered for the
// caller's own not-found message.
bool dispatch_command(App& app, PageCall call);

// The 25 command names in table order.
std::span<const std::string_view> command_names();

}  // namespace velmoran
