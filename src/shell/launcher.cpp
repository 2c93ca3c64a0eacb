#include "shell/launcher.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/game_window.hpp"
#include "platform/single_instance.hpp"
#include "shell/main_window.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/startup.hpp"

namespace velmoran {
namespace {

struct Launcher {
  shell::LauncherCore& core;
  std::unique_ptr<shell::MainWindow> window;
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
  if (auto request = launcher->core.instance.accept_activation()) launcher->window->activate(*request);
  return G_SOURCE_CONTINUE;
}

[[noreturn]] void run_launcher(platform::SingleInstance instance) {
  auto* launcher = new Launcher{shell::start_launcher_core(std::move(instance)), nullptr};
  shell::LauncherCore& core = launcher->core;

  if (!gtk_init_check(nullptr, nullptr)) shell::fatal("the launcher window cannot be opened: no display is available");
  shell::follow_dark_page();

  launcher->window = std::make_unique<shell::MainWindow>(*core.config, *core.router, core.connection, core.opener,
                                                         shell::WindowOptions{.page_console = shell::page_console_requested()});

  // From now on a later start reaches this window; before, its connection was refused.
  if (core.instance.listen_for_activation()) {
    g_unix_fd_add(core.instance.activation_handle(), G_IO_IN, &on_activation_request, launcher);
  }

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &on_termination, nullptr);
  gtk_main();
  // A login being typed stops here, and the keys it gave characters get their own back.
  platform::end_typing_for_good();
  shell::end_process(0);
}

}  // namespace

int launcher_main() {
  const auto directory = platform::instance_directory();
  auto instance = platform::SingleInstance::claim(directory, shell::kInstanceName);
  if (instance.state() == platform::InstanceClaim::AlreadyRunning) {
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    platform::request_activation(*directory, shell::kInstanceName, startup_id != nullptr ? startup_id : "");
    return 0;
  }
  run_launcher(std::move(instance));
}

}  // namespace velmoran
