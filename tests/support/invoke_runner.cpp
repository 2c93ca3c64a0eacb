#include "support/invoke_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/scratch.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

fs::path invoke_program() {
  const char* build_dir = std::getenv("VELMORAN_BUILD_DIR");
  if (build_dir == nullptr || *build_dir == '\0') {
    ADD_FAILURE() << "VELMORAN_BUILD_DIR is not set (run the test through ctest)";
    return {};
  }
  return fs::path(build_dir) / "tools" / "velmoran-invoke";
}

Json InvokeRun::answer(const Json& id) const {
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("id") && line["id"] == id && (line.contains("ok") || line.contains("error"))) {
      return line;
    }
  }
  return nullptr;
}

std::size_t InvokeRun::answers_for(const Json& id) const {
  std::size_t count = 0;
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("id") && line["id"] == id) ++count;
  }
  return count;
}

std::vector<Json> InvokeRun::events(std::string_view name) const {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
  }
  return out;
}

InvokeRun run_invoke(const std::vector<Json>& calls, const InvokeOptions& options) {
  InvokeRun run;
  const fs::path program = invoke_program();
  if (program.empty()) return run;
  ScratchFolder io;
  std::string input;
  for (const auto& call : calls) {
    input += call.is_string() ? call.get<std::string>() : call.dump();
    input += '\n';
  }
  write_text(io / "in.jsonl", input);

  std::string command = "env";
  for (const auto& [name, value] : options.env) command += " " + shell_quote(name + "=" + value);
  command += " " + shell_quote(program.string());
  if (options.data_dir) command += " --data-dir " + shell_quote(options.data_dir->string());
  command += " < " + shell_quote((io / "in.jsonl").string());
  command += " > " + shell_quote((io / "out.jsonl").string());
  command += " 2> " + shell_quote((io / "err.txt").string());
  const int status = std::system(command.c_str());
  // std::system gives the wait status; the exit code is its second byte.
  run.exit_code = status >= 0 ? (status >> 8) & 0xFF : -1;

  std::istringstream out(read_text(io / "out.jsonl"));
  for (std::string line; std::getline(out, line);) {
    try {
      run.lines.push_back(Json::parse(line));
    } catch (const Json::exception&) {
      ADD_FAILURE() << "velmoran-invoke printed a line that is not JSON: " << line;
    }
  }
  run.stderr_text = read_text(io / "err.txt");
  return run;
}

}  // namespace velmoran::testing
