// velmoran-invoke: runs page commands from JSON lines on standard input through the real
// permission check, dispatcher and shared state, and prints what the page would receive.
//
//   input, one call per line:  {"id": ..., "command": "name", "args": {...}}
//   output, one JSON value per line:
//     {"event": name, "payload": ...}   every event, as sent
//     {"id": ..., "ok": result}         a resolved call
//     {"id": ..., "error": "message"}   a rejected call; "kind": "cancelled" is added when the work
//                                       was stopped
//     {"open": "path or address"}       what the shell would have opened
//
// Options: --data-dir DIR (the per-user data folder); --download-timings NAME=MS,... replaces the
// download engine's fixed waits (connect, response, stall, retry, publish; milliseconds), so that
// tests of silent servers and retries run in seconds; --credential-store-limit MS replaces the
// credential store's time limit, so that tests give a healthy store on a busy machine all the
// time it takes; --clone-progress-interval MS replaces how often a clone tells where it stands
// (0: every file), so that a test can stop it at a chosen file; --pause-in-two-step-moves between|done stops the program for good inside the
// first move that the drive takes in two steps (between them, or right after the second), once
// it has printed {"paused": "between-move-steps"} or {"paused": "after-move-steps"}, so that a
// test can kill it there. The VELMORAN_... settings apply as in the launcher, and at its start it
// puts back what a typing killed on the same desktop left, as the launcher does. The program ends
// once standard input is closed and every call has been answered.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_timings.hpp"
#include "platform/credential_store.hpp"
#include "records/json_writer.hpp"
#include "records/record_codec.hpp"
#include "setup/clone_timings.hpp"
#include "platform/file_links.hpp"
#include "platform/game_window.hpp"

namespace {

using namespace velmoran;
using Json = nlohmann::ordered_json;

// Every line goes out whole and at once, whichever thread writes it.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard<std::mutex> held(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PrintingEvents final : public EventSink {
 public:
  explicit PrintingEvents(Output& out) : out_(out) {}
  void emit(std::string_view name, std::string payload_json) override {
    out_.line("{\"event\":" + json::quote(name) + ",\"payload\":" + payload_json + "}");
  }

 private:
  Output& out_;
};

class PrintingShell final : public ShellServices {
 public:
  explicit PrintingShell(Output& out) : out_(out) {}
  Status open_path(const std::filesystem::path& path) override {
    out_.line("{\"open\":" + json::quote(path_text(path)) + "}");
    return {};
  }
  Status open_url(std::string_view url) override {
    out_.line("{\"open\":" + json::quote(url) + "}");
    return {};
  }

 private:
  Output& out_;
};

// Counts the calls still waiting for their answer.
class Outstanding {
 public:
  void add() {
    std::lock_guard<std::mutex> held(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard<std::mutex> held(mutex_);
    --count_;
    if (count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock<std::mutex> held(mutex_);
    idle_.wait(held, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long count_ = 0;
};

std::string answer_line(const std::string& id_json, const Result<std::string>& answer) {
  if (answer) return "{\"id\":" + id_json + ",\"ok\":" + *answer + "}";
  const std::string_view kind = outside_kind_name(answer.error());
  return "{\"id\":" + id_json + ",\"error\":" + json::quote(answer.error().message) +
         (kind.empty() ? std::string() : ",\"kind\":" + json::quote(kind)) + "}";
}

int usage() {
  std::fputs(
      "usage: velmoran-invoke [--data-dir DIR] [--download-timings NAME=MS,...] [--credential-store-limit MS]"
      " [--clone-progress-interval MS] [--pause-in-two-step-moves between|done] < calls.jsonl\n",
      stderr);
  return 2;
}

// A count of milliseconds written in decimal digits; none for anything else.
std::optional<long long> read_milliseconds(std::string_view text) {
  try {
    std::size_t used = 0;
    const long long ms = std::stoll(std::string(text), &used);
    if (used != text.size() || ms < 0) return std::nullopt;
    return ms;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "response=200,stall=300": each named wait set to that many milliseconds.
bool read_download_timings(std::string_view text, DownloadTimings& timings) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = item.substr(0, equals);
    const auto ms = read_milliseconds(item.substr(equals + 1));
    if (!ms) return false;
    const std::chrono::nanoseconds value = std::chrono::milliseconds(*ms);
    if (name == "connect") {
      timings.connect_timeout = value;
    } else if (name == "response") {
      timings.response_deadline = value;
    } else if (name == "stall") {
      timings.stall_limit = value;
    } else if (name == "retry") {
      timings.retry_wait = value;
    } else if (name == "publish") {
      timings.publish_wait = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> data_dir;
  DownloadTimings timings;
  CloneTimings clone_timings;
  std::optional<bool> pause_when_done;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--data-dir" && i + 1 < argc) {
      data_dir = utf8_path(argv[++i]);
    } else if (option == "--download-timings" && i + 1 < argc) {
      if (!read_download_timings(argv[++i], timings)) return usage();
    } else if (option == "--credential-store-limit" && i + 1 < argc) {
      const auto ms = read_milliseconds(argv[++i]);
      if (!ms || *ms == 0) return usage();
      platform::set_credential_store_time_limit(std::chrono::milliseconds(*ms));
    } else if (option == "--clone-progress-interval" && i + 1 < argc) {
      const auto ms = read_milliseconds(argv[++i]);
      if (!ms) return usage();
      clone_timings.progress_interval = std::chrono::milliseconds(*ms);
    } else if (option == "--pause-in-two-step-moves" && i + 1 < argc) {
      const std::string_view when = argv[++i];
      if (when != "between" && when != "done") return usage();
      pause_when_done = when == "done";
    } else {
      return usage();
    }
  }

  // Keys a harness or launcher killed while it typed gave characters get their own back, as the
  // window does at its start: a login is checked against the keyboard as the player has it.
  platform::put_back_left_key_mappings();
  Output out;
  if (pause_when_done) {
    platform::set_two_step_move_hook([&out, when = *pause_when_done](bool done) {
      if (done != when) return 0;
      out.line(done ? R"({"paused":"after-move-steps"})" : R"({"paused":"between-move-steps"})");
      // Held here until the test ends the program.
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
  }
  PrintingEvents events(out);
  PrintingShell shell(out);
  AppOptions options;
  options.events = &events;
  options.shell = &shell;
  options.data_dir_override = data_dir;
  options.domain_settings.set(timings);
  options.domain_settings.set(clone_timings);
  // The harness calls as the launcher's own page would, so the same grant table applies.
  auto config = build_app_config({}, options.service);
  if (!config) {
    std::fprintf(stderr, "velmoran-invoke: %s\n", config.error().message.c_str());
    return 101;
  }
  App app(std::move(options));
  Outstanding outstanding;

  std::string text;
  while (std::getline(std::cin, text)) {
    if (trim_unicode_space(text).empty()) continue;
    json::OutsideJson parsed = json::parse_outside_json(text);
    if (parsed.value.is_discarded()) {
      out.line(answer_line("null", fail("Invalid call line: " + parsed.error)));
      continue;
    }
    Json& request = parsed.value;
    const std::string id = request.is_object() && request.contains("id") ? request["id"].dump() : "null";
    if (parsed.too_deep) {
      out.line(answer_line(id, fail("Invalid call line: nested " + std::to_string(json::kMaxNestingDepth) +
                                    " levels deep or deeper")));
      continue;
    }
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
      out.line(answer_line(id, fail("Invalid call line: expected {\"id\", \"command\", \"args\"}")));
      continue;
    }
    const std::string command = request["command"].get<std::string>();
    if (auto allowed = check_page_call(*config, command); !allowed) {
      out.line(answer_line(id, fail(allowed.error())));
      continue;
    }
    Json args = request.contains("args") ? request["args"] : Json::object();
    outstanding.add();
    PageCall call{command, std::move(args), [&out, &outstanding, id](Result<std::string> answer) {
                    out.line(answer_line(id, answer));
                    outstanding.done();
                  }};
    if (!dispatch_command(app, std::move(call))) {
      out.line(answer_line(id, fail(not_found_message(command))));
      outstanding.done();
    }
  }
  outstanding.wait_idle();
  app.join_pools();
  return 0;
}
