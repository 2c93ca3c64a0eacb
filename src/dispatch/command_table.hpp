#pragma once
// The 25 page commands: name, page arguments in parameter order, where each runs, and its body.
// Bodies take the application handle (which carries every injected shared state) and the
// decoded arguments, and answer with the result's JSON text or one message.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "dispatch/arguments.hpp"
#include "base/result.hpp"

namespace velmoran {

enum class Runs { Inline, Task };

using CommandBody = Result<std::string> (*)(App& app, const DecodedArguments& args);

struct CommandRow {
  std::string_view name;
  std::vector<Parameter> params;
  Runs runs;
  // None while the command's work is not part of this build.
  CommandBody body;
};

std::span<const CommandRow> command_table();

// The row of exactly this name (case-sensitive, untrimmed), or none.
const CommandRow* find_command(std::string_view name);

// Decodes, runs and answers one call with `row` (inline, or as a task that answers later; a task
// row must outlive its task). dispatch_command uses it with the table's rows.
void run_call(App& app, const CommandRow& row, PageCall call);

}  // namespace velmoran
