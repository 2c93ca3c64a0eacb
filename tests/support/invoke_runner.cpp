/*
 * Runs one harness process per call and turns what it printed into an InvokeRun. Both runners
 * write the calls to a file in a scratch folder of their own and give it to the child as standard
 * input, so the child meets the end of its input after the last call. One goes through a shell and
 * reads the output once the process has ended; the other forks, reads a pipe while lines arrive,
 * and can kill the child or change its user. The lookups on InvokeRun then search the parsed
 * lines.
 */
#include "support/invoke_runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/scratch.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens the string again: it's becomes 'it'\''s'.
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

// Each call as one line (objects dumped, strings written as they are).
void write_calls(const fs::path& file, const std::vector<Json>& calls) {
  std::string input;
  for (const auto& call : calls) {
    input += call.is_string() ? call.get<std::string>() : call.dump();
    input += '\n';
  }
  write_text(file, input);
}

}  // namespace

fs::path invoke_program() {
  const char* build_dir = std::getenv("VELMORAN_BUILD_DIR");
  // An empty variable counts as unset. The empty path tells both runners to stop, and their caller
  // gets a run without lines and with exit code -1.
  if (build_dir == nullptr || *build_dir == '\0') {
    ADD_FAILURE() << "VELMORAN_BUILD_DIR is not set (run the test through ctest)";
    return {};
  }
  return fs::path(build_dir) / "tools" / "velmoran-invoke";
}

Json InvokeRun::answer(const Json& id) const {
  for (const auto& line : lines) {
    // On a const object the subscript needs the key to be there, so contains comes first. Ids
    // compare with their type: the number 7 does not find the string "7".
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

Json call(const Json& id, std::string_view command, Json args) {
  return Json{{"id", id}, {"command", std::string(command)}, {"args", std::move(args)}};
}

void give_to_unprivileged_user(const fs::path& path) {
  if (::geteuid() != 0) return;
  // lchown changes a link itself and not what it names, so a link that leads out of the folder
  // gives away nothing outside it.
  auto give = [](const fs::path& one) {
    if (::lchown(one.c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0) ADD_FAILURE() << "could not give away " << one;
  };
  give(path);
  // The path has to be a folder: for a plain file the iterator reports an error, which fails the
  // test below.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    give(it->path());
  }
  if (ec) ADD_FAILURE() << "could not list " << path << ": " << ec.message();
}

InvokeRun run_invoke(const std::vector<Json>& calls, const InvokeOptions& options) {
  // The shell command below has no step that changes the user, so such a run takes the fork path,
  // with no callback to end it early and the default limit.
  if (options.unprivileged) return run_invoke_streaming(calls, options, nullptr);
  InvokeRun run;
  const fs::path program = invoke_program();
  if (program.empty()) return run;
  ScratchFolder io;
  write_calls(io / "in.jsonl", calls);

  // env adds these settings to the environment the shell inherits, so everything else the test
  // process has set reaches the harness too.
  std::string command = "env";
  for (const auto& [name, value] : options.env) command += " " + shell_quote(name + "=" + value);
  command += " " + shell_quote(program.string());
  if (options.data_dir) command += " --data-dir " + shell_quote(options.data_dir->string());
  command += " --credential-store-limit " + std::to_string(options.credential_store_limit.count());
  for (const auto& arg : options.args) command += " " + shell_quote(arg);
  command += " < " + shell_quote((io / "in.jsonl").string());
  command += " > " + shell_quote((io / "out.jsonl").string());
  command += " 2> " + shell_quote((io / "err.txt").string());
  // An exit with 3 arrives here as 768 (0x300), and 768 >> 8 is 3. When no shell could be started
  // the status is -1, and the exit code stays -1.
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

InvokeRun run_invoke_streaming(const std::vector<Json>& calls, const InvokeOptions& options,
                               const std::function<bool(const Json& line)>& kill_at, std::chrono::seconds limit) {
  InvokeRun run;
  const fs::path program = invoke_program();
  if (program.empty()) return run;
  ScratchFolder io;
  write_calls(io / "in.jsonl", calls);

  std::vector<std::string> argv_text{program.string()};
  if (options.data_dir) {
    argv_text.push_back("--data-dir");
    argv_text.push_back(options.data_dir->string());
  }
  argv_text.push_back("--credential-store-limit");
  argv_text.push_back(std::to_string(options.credential_store_limit.count()));
  for (const auto& arg : options.args) argv_text.push_back(arg);
  // These pointers lead into the strings of argv_text, so they are collected only after its last
  // push_back: a later one could move the strings. env_text and envp below keep the same order.
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // The "=" belongs to the comparison: a setting for CI replaces CI=1 but leaves CI_JOB=1 alone.
    // Dropping the inherited entry keeps the name from occurring twice.
    const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& pair) {
      return text.starts_with(pair.first + "=");
    });
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const std::string in_path = (io / "in.jsonl").string();
  const std::string err_path = (io / "err.txt").string();
  const bool drop = options.unprivileged && ::geteuid() == 0;
  // O_PATH gives a handle that can be executed but not read, and O_CLOEXEC keeps it from staying
  // open in the harness.
  const int program_handle = drop ? ::open(argv[0], O_PATH | O_CLOEXEC) : -1;
  if (drop && program_handle < 0) ADD_FAILURE() << "could not open " << program;
  const pid_t child = ::fork();
  if (child == 0) {
    // Both files are opened before the change of user, since the scratch folder belongs to the
    // user the tests run as; open descriptors stay usable afterwards.
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err, 2);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    // Groups go first and the user last: once the user has changed, the process has no right left
    // to change its groups. Exit code 126 means that this change failed, 127 that the program
    // could not be started.
    if (drop) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) != 0 ||
          ::setresuid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) != 0) {
        ::_exit(126);
      }
      ::fexecve(program_handle, argv.data(), envp.data());
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent also has to close its copy of the pipe's write end: while that is open, read would
  // never report the end of the output.
  if (program_handle >= 0) ::close(program_handle);
  ::close(out_pipe[1]);
  if (child < 0) {
    ::close(out_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Bytes after the last newline wait here, because a read may end in the middle of a line: {"id":
  // from one read and 1} with a newline from the next make one line.
  std::string pending;
  bool killed = false;
  char buffer[65536];
  while (!killed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "velmoran-invoke ran longer than " << limit.count() << " s";
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    pollfd watch{out_pipe[0], POLLIN, 0};
    // A timeout or a signal leads back to the top, where the time left is worked out anew. When
    // the child closes its output poll returns too, and the read below then gives 0.
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    // One read may bring several lines. After a kill the rest of them is left unparsed, so the
    // line that kill_at chose is the last in run.lines.
    while (!killed && (newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      try {
        run.lines.push_back(Json::parse(line));
      } catch (const Json::exception&) {
        ADD_FAILURE() << "velmoran-invoke printed a line that is not JSON: " << line;
        continue;
      }
      if (kill_at && kill_at(run.lines.back())) {
        ::kill(child, SIGKILL);
        killed = true;
      }
    }
  }
  ::close(out_pipe[0]);
  // The wait comes after a kill too: it leaves no zombie, and the child has ended before its error
  // text is read. A child ended by any signal gives -1.
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.stderr_text = read_text(io / "err.txt");
  return run;
}

}  // namespace velmoran::testing
