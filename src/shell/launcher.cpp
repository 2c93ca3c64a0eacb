#include "shell/launcher.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/embedded_files.hpp"
#include "app/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/game_window.hpp"
#include "platform/os_error.hpp"
#include "platform/single_instance.hpp"
#include "platform/sized_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/page_connection.hpp"
#include "shell/page_router.hpp"
#include "shell/system_opener.hpp"

namespace velmoran {
namespace {

constexpr const char* kInstanceName = "VelmoranLauncher.SingleInstance";
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
  // Nothing is waited for: running commands end with the process, and the system releases the
  // single-instance lock.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  end_process(101);
}

// Everything that lives as long as the process. Never destroyed: the process ends with _Exit.
struct Launcher {
  platform::SingleInstance instance;
  shell::PageConnection connection;
  shell::SystemOpener opener;
  std::unique_ptr<App> app;
  std::optional<AppConfig> config;
  std::unique_ptr<shell::PageRouter> router;
  std::unique_ptr<shell::MainWindow> window;

  explicit Launcher(platform::SingleInstance claimed) : instance(std::move(claimed)) {}
};

// A termination the process can see ends the window's loop, so that it ends as a closed window does.
// The signal stays taken: glib gives a signal its default action back once its last source is
// removed, and a second one would then end the process in the middle of the put-back that follows.
gboolean on_termination(gpointer) {
  static bool quitting = false;
  if (!quitting) gtk_main_quit();
  quitting = true;
  return G_SOURCE_CONTINUE;
}

gboolean on_activation_request(gint, GIOCondition, gpointer data) {
  auto* launcher = static_cast<Launcher*>(data);
  if (auto request = launcher->instance.accept_activation()) launcher->window->activate(*request);
  return G_SOURCE_CONTINUE;
}

AppConfig build_config_on_thread(const ServiceSettings& service) {
  std::optional<AppConfig> built;
  std::string failure;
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

[[noreturn]] void run_launcher(platform::SingleInstance instance) {
  auto* launcher = new Launcher(std::move(instance));

  // The shared state objects exist (in their order) before the configuration and the window.
  AppOptions options;
  options.events = &launcher->connection;
  options.shell = &launcher->opener;
  launcher->app = std::make_unique<App>(std::move(options));

  // Keys a launcher killed while it typed gave characters get their own back.
  platform::put_back_left_key_mappings();
  launcher->config = build_config_on_thread(launcher->app->service());
  launcher->opener.attach(*launcher->config);

  if (!gtk_init_check(nullptr, nullptr)) fatal("the launcher window cannot be opened: no display is available");
  shell::follow_dark_page();

  App& app = *launcher->app;
  launcher->router = std::make_unique<shell::PageRouter>(
      *launcher->config, [&app](PageCall call) { return dispatch_command(app, std::move(call)); });
  const char* page_console = std::getenv("VELMORAN_PAGE_CONSOLE");
  launcher->window = std::make_unique<shell::MainWindow>(
      *launcher->config, *launcher->router, launcher->connection, launcher->opener,
      shell::WindowOptions{.page_console = page_console != nullptr && std::string_view(page_console) == "1"});

  // From now on a later start reaches this window; before, its connection was refused.
  if (launcher->instance.listen_for_activation()) {
    g_unix_fd_add(launcher->instance.activation_handle(), G_IO_IN, &on_activation_request, launcher);
  }

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &on_termination, nullptr);
  gtk_main();
  // A login being typed stops here, and the keys it gave characters get their own back.
  platform::end_typing_for_good();
  end_process(0);
}

}  // namespace

int launcher_main() {
  const auto directory = platform::instance_directory();
  auto instance = platform::SingleInstance::claim(directory, kInstanceName);
  if (instance.state() == platform::InstanceClaim::AlreadyRunning) {
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    platform::request_activation(*directory, kInstanceName, startup_id != nullptr ? startup_id : "");
    return 0;
  }
  run_launcher(std::move(instance));
}

}  // namespace velmoran
