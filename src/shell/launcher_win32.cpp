// The launcher process on Windows: one per user and session (the single-instance mutex of
// platform/single_instance), then the window with the page from the WebView2 runtime until it closes.
#include "shell/launcher.hpp"

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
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

std::string error_code_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// A first path of `folder` and the folders above it that exists as something other than a folder.
std::optional<std::filesystem::path> file_in_the_way(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return at;
      return std::nullopt;
    }
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// What the player reads when the web view's environment cannot be made. Only a runtime that is
// missing or fails is the runtime's fault: the launcher's own folder refusing it, or a file where
// that folder belongs, are not, and repairing the runtime would not help there.
std::string environment_failure_message(HRESULT result, const std::filesystem::path& folder) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return runtime_missing_message();
  const std::string where = path_text(folder);
  if (!folder.empty()) {
    if (auto file = file_in_the_way(folder)) {
      const std::string in_the_way =
          *file == folder ? ": its folder " + where : " of its folder " + where + ": " + path_text(*file);
      return "The launcher cannot show its window because a file is in the way" + in_the_way +
             " is a file, not a folder. Move that file elsewhere or delete it, and start the launcher again.";
    }
    if (result == E_ACCESSDENIED) {
      return "The launcher cannot show its window because Windows denies it access to its folder " + where +
             ". Give your account full control of that folder, or delete the folder, and start the launcher "
             "again.";
    }
  }
  return runtime_failed_message("it could not start, error " + error_code_text(result));
}

struct Launcher {
  shell::LauncherCore& core;
  std::unique_ptr<shell::MainWindow> window;
  bool ending = false;
};

// The launcher cannot start: the player reads why in a message box of its own (never in an empty
// window), and the process ends with 101 once it is closed. The same sentence goes to standard
// error and the activity log, and the log also keeps what the system answered (`detail`).
[[noreturn]] void refuse_start(App* app, const std::string& message, const std::string& detail = {}) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  std::fflush(stderr);
  std::vector<std::string> entries{message};
  if (!detail.empty()) entries.push_back(detail);
  if (app != nullptr) {
    append_saved_data_log(*app, entries);
  } else if (auto folder = resolve_app_data_dir(std::nullopt)) {
    append_saved_data_log(*folder, entries);
  }
  ::MessageBoxW(nullptr, platform::to_wide(message).c_str(), platform::to_wide(kMainWindowTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  shell::end_process(101);
}

[[noreturn]] void runtime_unavailable(Launcher& launcher, const std::string& message, const std::string& detail = {}) {
  launcher.ending = true;
  if (launcher.window) launcher.window->hide();
  refuse_start(launcher.core.app.get(), message, detail);
}

// The environment could not be made: told by its cause, the system's code kept in the log.
[[noreturn]] void environment_unavailable(Launcher& launcher, HRESULT result, const std::filesystem::path& folder) {
  runtime_unavailable(launcher, environment_failure_message(result, folder),
                      "The WebView2 environment could not be made: error " + error_code_text(result) + ".");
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
std::filesystem::path user_data_folder(App& app) {
  auto folder = resolve_app_data_dir(app);
  if (!folder) return {};
  return *folder / "WebView2";
}

// The web view's folder exists as a folder before the runtime is asked for, so that a file in its
// place or a folder the launcher may not use is told as what it is. 0, or the system's code.
HRESULT make_user_data_folder(const std::filesystem::path& folder) {
  if (folder.empty() || ::CreateDirectoryW(folder.c_str(), nullptr)) return S_OK;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return S_OK;
  }
  return HRESULT_FROM_WIN32(error);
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
  const std::filesystem::path data_folder = user_data_folder(*core.app);
  if (const HRESULT made = make_user_data_folder(data_folder); FAILED(made)) {
    environment_unavailable(*launcher, made, data_folder);
  }
  auto options = shell::make_environment_options();
  auto created = shell::com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [launcher, data_folder](HRESULT result, ICoreWebView2Environment* environment) {
        if (launcher->ending) return S_OK;
        if (FAILED(result) || environment == nullptr) {
          environment_unavailable(*launcher, FAILED(result) ? result : E_POINTER, data_folder);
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
  if (FAILED(asked)) environment_unavailable(*launcher, asked, data_folder);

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

HWND find_running_window() {
  return ::FindWindowW(shell::kMainWindowClass, platform::to_wide(kMainWindowTitle).c_str());
}

// A later start acts on the running launcher's window itself, found by its class and exact title.
// A launcher that is still starting has none yet: its window is waited for, within a bound.
void act_on_running_window() {
  HWND window = find_running_window();
  bool came_later = false;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(shell::kRunningWindowWait.count());
  while (window == nullptr && ::GetTickCount64() < deadline) {
    ::Sleep(100);
    window = find_running_window();
    came_later = true;
  }
  std::optional<shell::WindowState> state;
  if (window != nullptr) {
    state = shell::WindowState{::IsIconic(window) != FALSE, ::GetForegroundWindow() == window, came_later};
  }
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
  if (instance.state() == platform::InstanceClaim::Refused) {
    refuse_start(nullptr,
                 "The launcher cannot start because another program keeps this account out of its single-instance "
                 "lock, so it cannot tell whether the launcher already runs. Sign out of Windows and back in, then "
                 "start the launcher again.");
  }
  if (instance.state() == platform::InstanceClaim::AlreadyRunning) {
    act_on_running_window();
    return 0;
  }
  run_launcher(std::move(instance));
}

}  // namespace velmoran
