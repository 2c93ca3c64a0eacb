#pragma once
// The shell's way back to the page: answers to calls and back-end events, delivered as calls of
// the page's window.__velmoran.answer and window.__velmoran.event. Callable from any thread; the
// delivery itself always happens on the main loop.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "app/shell_services.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GVariant GVariant;

namespace velmoran::shell {

class PageConnection final : public EventSink {
 public:
  // Main thread only. Until a web view is attached, answers and events are dropped.
  void attach(WebKitWebView* view) { view_ = view; }

  void emit(std::string_view name, std::string payload_json) override;
  // `result` holds the answer's JSON text, or the rejection message.
  void answer(nlohmann::ordered_json id, Result<std::string> result);

 private:
  void deliver(const char* body, GVariant* arguments);

  WebKitWebView* view_ = nullptr;
};

}  // namespace velmoran::shell
