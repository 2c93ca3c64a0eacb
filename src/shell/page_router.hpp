#pragma once
// Where a page call goes: the permission check first, then the shell's own operation of that name
// or the command dispatcher; a name neither knows gets the shell's not-found message.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "dispatch/dispatcher.hpp"

namespace velmoran::shell {

// A shell operation answers through the responder exactly once, now or later (a dialog answers
// when the player has chosen).
using ShellOperation = std::function<void(const nlohmann::ordered_json& args, Responder respond)>;
// Hands a launcher command on; false when the name is not one of the commands.
using CommandHandler = std::function<bool(PageCall call)>;

class PageRouter {
 public:
  PageRouter(const AppConfig& config, CommandHandler commands);

  void add_operation(std::string name, ShellOperation operation);

  // Checks and runs one call; the responder is called exactly once.
  void route(std::string_view name, nlohmann::ordered_json args, PageCallOrigin origin, Responder respond) const;

 private:
  const AppConfig& config_;
  CommandHandler commands_;
  std::map<std::string, ShellOperation, std::less<>> operations_;
};


}  // namespace velmoran::shell
