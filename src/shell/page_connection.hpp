#pragma once
// The shell's way back to the page: answers to calls and back-end events, delivered as calls of
// the page's window.__velmoran.answer and window.__velmoran.event. Callable from any thread; the
// delivery itself always happens on the main loop.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "app/shell_services.hpp"

namespace velmoran::shell {

// Runs one script in the page when the web view shows the launcher's own page, and drops it
// otherwise. Main thread only.
using ScriptRunner = std::function<void(const std::string& script)>;

class PageConnection final : public EventSink {
 public:
  // Main thread only. Until a web view is attached, answers and events are dropped.
  void attach(ScriptRunner run_script) { run_script_ = std::move(run_script); }

  void emit(std::string_view name, std::string payload_json) override;
  // `result` holds the answer's JSON text, or the rejection message.
  void answer(nlohmann::ordered_json id, Result<std::string> result);

 private:
  void deliver(std::string script);

  ScriptRunner run_script_;
};

}  // namespace velmoran::shell
