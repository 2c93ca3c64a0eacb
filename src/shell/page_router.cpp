/*
 * Settles page calls in a fixed order: permission check, shell operation, command handler. The
 * caller's responder travels to whichever step answers. A shell operation hides a command of the
 * same name.
 */
#include "shell/page_router.hpp"

#include <utility>

namespace velmoran::shell {

// The configuration is held by reference and must outlive the router.
PageRouter::PageRouter(const AppConfig& config, CommandHandler commands)
    : config_(config), commands_(std::move(commands)) {}

void PageRouter::add_operation(std::string name, ShellOperation operation) {
  // Adding a name again replaces its earlier operation.
  operations_.insert_or_assign(std::move(name), std::move(operation));
}

void PageRouter::route(std::string_view name, nlohmann::ordered_json args, PageCallOrigin origin,
                       Responder respond) const {
  if (auto allowed = check_page_call(config_, name, origin); !allowed) {
    respond(fail(allowed.error()));
    return;
  }
  if (auto operation = operations_.find(name); operation != operations_.end()) {
    operation->second(args, std::move(respond));
    return;
  }
  // The dispatcher leaves a call it does not know unanswered, so keep a way to answer it.
  Responder fallback = respond;
  if (!commands_(PageCall{std::string(name), CallArguments(std::move(args)), std::move(respond)})) {
    fallback(fail(not_found_message(name)));
  }
}

}  // namespace velmoran::shell
