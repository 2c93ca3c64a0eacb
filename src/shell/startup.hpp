#pragma once
// The launcher's start-up as every shell runs it, before its window: the shared state, the
// configuration built on its own thread, the opener and the router; and the two ways the process
// ends.
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/app_config.hpp"
#include "platform/single_instance.hpp"
#include "shell/page_connection.hpp"
#include "shell/page_router.hpp"
#include "shell/system_opener.hpp"

namespace velmoran::shell {

// The name of the single-instance lock (on Windows the mutex Local\{name}).
inline constexpr const char* kInstanceName = "VelmoranLauncher.SingleInstance";

// Everything that lives as long as the process. Never destroyed: the process ends with _Exit.
struct LauncherCore {
  platform::SingleInstance instance;
  PageConnection connection;
  SystemOpener opener;
  std::unique_ptr<App> app;
  std::optional<AppConfig> config;
  std::unique_ptr<PageRouter> router;

  explicit LauncherCore(platform::SingleInstance claimed) : instance(std::move(claimed)) {}
};

// Creates the shared state objects (in their order), puts back key mappings a killed launcher
// left, builds the configuration on its 8 MiB thread and the router over the dispatcher. A
// failure there ends the process with 101.
LauncherCore& start_launcher_core(platform::SingleInstance instance);

// VELMORAN_PAGE_CONSOLE=1: the page's console is copied to standard output, and on Windows the
// web view's developer tools and context menu are allowed.
bool page_console_requested();

// Ends the process at once: running commands end with it, and the system releases the lock.
[[noreturn]] void end_process(int code);

// A start-up that cannot go on: "error: {message}" on standard error, then exit code 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace velmoran::shell
