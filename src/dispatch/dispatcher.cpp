#include "dispatch/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "dispatch/command_table.hpp"

namespace velmoran {

namespace {

// Decodes and runs one command. Whatever the body does, this gives exactly one answer: a body
// that ends abnormally (an exception) is answered with a message instead of leaving the page
// waiting forever.
Result<std::string> run_command(App& app, const CommandRow& row, const CallArguments& arguments) {
  try {
    auto decoded = decode_arguments(row.name, row.params, arguments);
    if (!decoded) return fail(decoded.error());
    return row.body(app, *decoded);
  } catch (const std::exception& error) {
    return fail("The command " + std::string(row.name) + " failed unexpectedly: " + error.what());
  } catch (...) {
    return fail("The command " + std::string(row.name) + " failed unexpectedly.");
  }
}

// The responder belongs to the shell or the harness; a failure inside it must not escape into
// the main loop or a pool thread, and is never answered a second time.
void deliver(const Responder& respond, Result<std::string> answer) {
  if (!respond) return;
  try {
    respond(std::move(answer));
  } catch (...) {
  }
}

}  // namespace

void run_call(App& app, const CommandRow& row, PageCall call) {
  if (row.runs == Runs::Inline) {
    deliver(call.respond, run_command(app, row, call.arguments));
    return;
  }
  // Nothing waits for the task and nothing aborts it: it answers when it ends.
  auto taken = std::make_shared<PageCall>(std::move(call));
  try {
    asio::post(app.task_pool(),
               [&app, &row, taken] { deliver(taken->respond, run_command(app, row, taken->arguments)); });
  } catch (const std::exception& error) {
    deliver(taken->respond, fail("The command " + std::string(row.name) + " could not be started: " + error.what()));
  }
}

bool dispatch_command(App& app, PageCall call) {
  const CommandRow* row = find_command(call.command);
  if (row == nullptr) return false;
  run_call(app, *row, std::move(call));
  return true;
}

std::span<const std::string_view> command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandRow& row : command_table()) out.push_back(row.name);
    return out;
  }();
  return names;
}

}  // namespace velmoran
