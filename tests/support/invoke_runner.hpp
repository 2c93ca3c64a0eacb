#pragma once
// Runs the built command harness (velmoran-invoke from $VELMORAN_BUILD_DIR/tools) with JSON
// call lines on its standard input and hands back its output lines, parsed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/credential_limit.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {

struct InvokeOptions {
  std::optional<std::filesystem::path> data_dir;
  // Extra environment for the harness (VELMORAN_... settings).
  std::vector<std::pair<std::string, std::string>> env;
  // Extra command-line arguments (for example --download-timings).
  std::vector<std::string> args{};
  // The credential store's time limit in the harness: a healthy store call never reaches it.
  std::chrono::milliseconds credential_store_limit = healthy_credential_store_limit();
  // Where the tests run as root, the harness runs as the unprivileged user instead, so that folder
  // modes bite as they do for a player (what it must reach is given to that user with
  // give_to_unprivileged_user). It is started through a handle opened before the change, so the
  // way to the program need not be open to that user. Run as anyone else, nothing changes.
  bool unprivileged = false;
};

// The user an unprivileged harness runs as, where the tests run as root ("nobody").
inline constexpr unsigned kUnprivilegedUser = 65534;
// Where the tests run as root: `path` and everything below it now belong to that user, so an
// unprivileged harness reaches them as their owner, as the tests' own user does otherwise.
void give_to_unprivileged_user(const std::filesystem::path& path);

struct InvokeRun {
  int exit_code = -1;
  std::vector<nlohmann::ordered_json> lines;  // every output line, in order
  std::string stderr_text;

  // The answer line of the call with this id ({"id", "ok"} or {"id", "error"}); null when none.
  nlohmann::ordered_json answer(const nlohmann::ordered_json& id) const;
  // How many answer lines carry this id.
  std::size_t answers_for(const nlohmann::ordered_json& id) const;
  // The payloads of the events of this name, in order.
  std::vector<nlohmann::ordered_json> events(std::string_view name) const;
};

// One call line as the page sends it: {"id", "command", "args"}.
nlohmann::ordered_json call(const nlohmann::ordered_json& id, std::string_view command,
                            nlohmann::ordered_json args = nlohmann::ordered_json::object());

// Each element of `calls` is written as one line (objects are dumped; strings are written as
// they are, so a test can send a malformed line).
InvokeRun run_invoke(const std::vector<nlohmann::ordered_json>& calls, const InvokeOptions& options = {});

// Runs the harness as a child whose output is read line by line while it runs; when `kill_at`
// returns true for a line, the child is killed at once (SIGKILL) and the run ends with the lines
// read so far. `exit_code` is -1 for a killed child. The child is also killed when it runs
// longer than `limit`.
InvokeRun run_invoke_streaming(const std::vector<nlohmann::ordered_json>& calls, const InvokeOptions& options,
                               const std::function<bool(const nlohmann::ordered_json& line)>& kill_at,
                               std::chrono::seconds limit = hang_bound());

// The harness's path; fails the test when VELMORAN_BUILD_DIR is not set.
std::filesystem::path invoke_program();

}  // namespace velmoran::testing
