#include "shell/page_connection.hpp"

#include "shell/main_thread.hpp"
#include "shell/page_protocol.hpp"

namespace velmoran::shell {

void PageConnection::deliver(std::string script) {
  // One queue for answers and events keeps them in the order they were made.
  post_to_main([this, script = std::move(script)] {
    if (run_script_) run_script_(script);
  });
}

void PageConnection::emit(std::string_view name, std::string payload_json) {
  if (!is_valid_event_name(name)) return;
  deliver(event_script(name, payload_json));
}

void PageConnection::answer(nlohmann::ordered_json id, Result<std::string> result) {
  deliver(answer_script(id, result));
}

}  // namespace velmoran::shell
