/*
 * Builds the state that lives as long as the process, and ends the process when that fails. The
 * order follows the dependencies: the App takes pointers to the connection and the opener, the
 * configuration needs the App's service settings, and the opener and the router need the finished
 * configuration.
 */
#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/embedded_files.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/game_window.hpp"
#include "platform/os_error.hpp"
#include "platform/sized_thread.hpp"

namespace velmoran::shell {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

AppConfig build_config_on_thread(const ServiceSettings& service) {
  std::optional<AppConfig> built;
  std::string failure;
  // The thread writes to this function's locals, which are read right after the call, so the call
  // must not return before the thread's work is done.
  auto started = platform::run_on_sized_thread("app-config", kConfigThreadStack, [&] {
    try {
      auto config = build_app_config(embedded_page_files(), service);
      if (config) {
        built = std::move(*config);
      } else {
        failure = config.error().message;
      }
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "an unknown failure";
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + os_error_text(started.error()));
  if (!built) fatal("creating the generated application context failed during creation: " + failure);
  return std::move(*built);
}

}  // namespace

void end_process(int code) {
  // _Exit does not promise to flush the stdio buffers, so without these calls the last lines could
  // be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  end_process(101);
}

bool page_console_requested() {
  const char* value = std::getenv("VELMORAN_PAGE_CONSOLE");
  return value != nullptr && std::string_view(value) == "1";
}

LauncherCore& start_launcher_core(platform::SingleInstance instance) {
  // On the heap and never deleted, so the addresses handed out below stay valid.
  auto* core = new LauncherCore(std::move(instance));

  // The shared state objects exist (in their order) before the configuration and the window.
  AppOptions options;
  options.events = &core->connection;
  options.shell = &core->opener;
  core->app = std::make_unique<App>(std::move(options));

  // Keys a launcher killed while it typed gave characters get their own back.
  platform::put_back_left_key_mappings();
  core->config = build_config_on_thread(core->app->service());
  core->opener.attach(*core->config);

  App& app = *core->app;
  // The router keeps a reference to this configuration, which must not be reset or replaced
  // afterwards.
  core->router = std::make_unique<PageRouter>(
      *core->config, [&app](PageCall call) { return dispatch_command(app, std::move(call)); });
  return *core;
}

}  // namespace velmoran::shell
