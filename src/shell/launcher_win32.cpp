// The launcher process on Windows: one per session (the mutex Local\VelmoranLauncher.SingleInstance),
// then the window with the page from the WebView2 runtime until it closes.
#include "shell/launcher.hpp"

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "platform/game_window.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows/wide_text.hpp"
#include "shell/com_objects_win32.hpp"
#include "shell/environment_options_win32.hpp"
#include "shell/instance_activation.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window_win32.hpp"
#include "shell/startup.hpp"

namespace velmoran {
namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr char kRuntimePage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string runtime_missing_message() {
  return std::string("The launcher cannot show its window because the Microsoft Edge WebView2 Runtime is not "
                     "installed on this computer. Get it from Microsoft at ") +
         kRuntimePage + " and start the launcher again.";
}

std::string runtime_failed_message(const std::string& detail) {
  return "The launcher cannot show its window because the Microsoft Edge WebView2 Runtime failed (" + detail +
         "). Repair or reinstall it from Microsoft at " + kRuntimePage + " and start the launcher again.";
}

struct Launcher {
  shell::LauncherCore& core;
  std::unique_ptr<shell::MainWindow> window;
  bool ending = false;
};

// The runtime cannot show the page: the player reads why in a message box of its own (never in an
// empty window), and the process ends with 101 once it is closed. The same sentence goes to
// standard error and the activity log.
[[noreturn]] void runtime_unavailable(Launcher& launcher, const std::string& message) {
  launcher.ending = true;
  if (launcher.window) launcher.window->hide();
  std::fprintf(stderr, "error: %s\n", message.c_str());
  std::fflush(stderr);
  append_saved_data_log(*launcher.core.app, {message});
  ::MessageBoxW(nullptr, platform::to_wide(message).c_str(), platform::to_wide(kMainWindowTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  shell::end_process(101);
}

// The loader beside the program, by its full path: a DLL of that name in the working folder or
// on PATH is never the one loaded.
HMODULE load_runtime_loader() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return nullptr;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  const std::filesystem::path loader = std::filesystem::path(program).parent_path() / kLoaderName;
  return ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The web view's own files (its profile) live in the launcher's data folder.
std::wstring user_data_folder(App& app) {
  auto folder = resolve_app_data_dir(app);
  if (!folder) return {};
  return (*folder / "WebView2").wstring();
}

[[noreturn]] void run_launcher(platform::SingleInstance instance) {
  auto* launcher = new Launcher{shell::start_launcher_core(std::move(instance)), nullptr};
  shell::LauncherCore& core = launcher->core;

  // The web view's objects live in the main thread's apartment, as its runtime needs.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    shell::fatal("the launcher window cannot be opened: COM is not available");
  }
  if (!shell::bind_main_thread()) shell::fatal("the launcher window cannot be opened: no message window");

  HMODULE loader = load_runtime_loader();
  auto create = loader != nullptr ? reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
                                        ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                                  : nullptr;
  if (create == nullptr) {
    runtime_unavailable(*launcher, "The launcher cannot show its window because its file WebView2Loader.dll is "
                                   "missing or damaged. Install the launcher again.");
  }

  // The environment is asked for first; its answer comes through the message loop, once the
  // window below exists.
  const std::wstring data_folder = user_data_folder(*core.app);
  auto options = shell::make_environment_options();
  auto created = shell::com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [launcher](HRESULT result, ICoreWebView2Environment* environment) {
        if (launcher->ending) return S_OK;
        if (FAILED(result) || environment == nullptr) {
          runtime_unavailable(*launcher, result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                             ? runtime_missing_message()
                                             : runtime_failed_message("it could not start"));
        }
        // The window is made before the loop runs: the view follows from the loop, even when a
        // loader answers at once.
        environment->AddRef();
        shell::post_to_main([launcher, environment] {
          launcher->window->show_page(environment);
          environment->Release();
        });
        return S_OK;
      });
  const HRESULT asked =
      create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), options.get(), created.get());
  if (FAILED(asked)) {
    runtime_unavailable(*launcher, asked == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                       ? runtime_missing_message()
                                       : runtime_failed_message("it could not start"));
  }

  launcher->window = std::make_unique<shell::MainWindow>(
      *core.config, *core.router, core.connection, core.opener,
      shell::WindowOptions{.page_console = shell::page_console_requested()},
      [launcher](const std::string& detail) { runtime_unavailable(*launcher, runtime_failed_message(detail)); });
  if (!launcher->window->exists()) shell::fatal("the launcher window cannot be opened: the window could not be made");

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // A login being typed stops here.
  platform::end_typing_for_good();
  shell::end_process(0);
}

// A later start acts on the running launcher's window itself, found by its exact title.
void act_on_running_window() {
  HWND window = ::FindWindowW(nullptr, platform::to_wide(kMainWindowTitle).c_str());
  std::optional<shell::WindowState> state;
  if (window != nullptr) state = shell::WindowState{::IsIconic(window) != FALSE, ::GetForegroundWindow() == window};
  switch (shell::choose_window_action(state)) {
    case shell::WindowAction::Nothing:
      break;
    case shell::WindowAction::RestoreAndFocus:
      ::ShowWindow(window, SW_RESTORE);
      // The player just started this process, so it holds the right to hand the foreground on.
      ::SetForegroundWindow(window);
      break;
    case shell::WindowAction::Minimize:
      ::ShowWindow(window, SW_MINIMIZE);
      break;
  }
}

}  // namespace

int launcher_main() {
  // Every DLL loaded from here on comes from the program's folder or the system's, never from
  // the working folder or PATH.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto directory = platform::instance_directory();
  auto instance = platform::SingleInstance::claim(directory, shell::kInstanceName);
  if (instance.state() == platform::InstanceClaim::AlreadyRunning) {
    act_on_running_window();
    return 0;
  }
  run_launcher(std::move(instance));
}

}  // namespace velmoran
