#include "setup_test_support.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"
#include "test_service/hosted_client.hpp"
#include "verification/hashing.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;

void HookedEventSink::emit(std::string_view name, std::string payload_json) {
  Event event{std::string(name), nlohmann::ordered_json::parse(payload_json)};
  if (on_event) on_event(event);
  std::lock_guard<std::mutex> held(mutex_);
  events_.push_back(std::move(event));
}

std::vector<HookedEventSink::Event> HookedEventSink::events() const {
  std::lock_guard<std::mutex> held(mutex_);
  return events_;
}

std::vector<nlohmann::ordered_json> HookedEventSink::named(std::string_view name) const {
  std::vector<nlohmann::ordered_json> out;
  for (const Event& event : events()) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

std::vector<std::string> HookedEventSink::phases(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& payload : named(name)) out.push_back(payload.value("phase", ""));
  return out;
}

std::unique_ptr<HookedApp> make_hooked_app(const fs::path& data_dir) {
  auto hooked = std::make_unique<HookedApp>();
  AppOptions options;
  options.events = &hooked->events;
  options.shell = &hooked->shell;
  options.data_dir_override = data_dir;
  options.cancel_tick = std::chrono::milliseconds(5);
  options.task_threads = 4;
  options.blocking_threads = 4;
  hooked->app = std::make_unique<App>(std::move(options));
  return hooked;
}

ListDistributionResult hosted_stand_in(const fs::path& service_root) {
  test_service::ensure_hosted_client(service_root);
  return test_service::describe_hosted_files(service_root);
}

void copy_stand_in_client(const fs::path& service_root, const fs::path& folder) {
  test_service::ensure_hosted_client(service_root);
  fs::create_directories(folder);
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(test_service::section_folder(service_root, "game-files"), folder, options);
  fs::copy(test_service::section_folder(service_root, "updates"), folder, options);
}

std::vector<std::pair<std::string, std::string>> tree_digests(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    out.emplace_back(fs::relative(entry.path(), folder).generic_string(), sha256_hex(read_text(entry.path())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

KilledRun run_invoke_until(const std::vector<nlohmann::ordered_json>& calls, const fs::path& data_dir,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::function<bool(const nlohmann::ordered_json&)>& kill_when) {
  KilledRun run;
  const fs::path program = invoke_program();
  ScratchFolder io;
  std::string input;
  for (const auto& call : calls) input += call.dump() + "\n";
  write_text(io / "in.jsonl", input);
  int out[2];
  if (::pipe(out) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open((io / "in.jsonl").c_str(), O_RDONLY);
    const int err = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::close(out[0]);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string data = data_dir.string();
    ::execl(program.c_str(), program.c_str(), "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* lines = ::fdopen(out[0], "r");
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, lines) > 0) {
    auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    if (parsed.is_discarded()) continue;
    run.lines.push_back(parsed);
    if (!run.killed && kill_when(parsed)) {
      ::kill(child, SIGKILL);
      run.killed = true;
    }
  }
  std::free(line);
  std::fclose(lines);
  int status = 0;
  ::waitpid(child, &status, 0);
  return run;
}

}  // namespace velmoran::testing
