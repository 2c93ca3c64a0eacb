// The system's dialogs on Windows: the common item dialog for folders and files, and task dialogs
// (Common Controls 6) for messages and questions. Each opens from the main loop, after the call
// that asked for it has returned, so no web view event waits inside a dialog.
#include "shell/native_dialogs.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <filesystem>
#include <memory>

#include "base/unicode_text.hpp"
#include "platform/windows/wide_text.hpp"
#include "shell/main_thread.hpp"

namespace velmoran::shell {
namespace {

// The title a dialog without one gets: the window's own.
std::wstring dialog_title(HWND parent, const std::optional<std::string>& title) {
  if (title) return platform::to_wide(*title);
  wchar_t text[256] = {};
  if (parent != nullptr) ::GetWindowTextW(parent, text, static_cast<int>(std::size(text)));
  return text;
}

// A task dialog with one text; the button the player chose, or IDCANCEL when it closed otherwise.
int task_dialog(HWND parent, PCWSTR icon, TASKDIALOG_COMMON_BUTTON_FLAGS buttons, const std::wstring& title,
                const std::wstring& text) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = parent;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = buttons;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = icon;
  config.pszContent = text.c_str();
  int button = IDCANCEL;
  if (FAILED(::TaskDialogIndirect(&config, &button, nullptr, nullptr))) {
    // Without Common Controls 6 the plain message box still asks.
    const UINT type = (buttons & TDCBF_CANCEL_BUTTON) != 0 ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK;
    button = ::MessageBoxW(parent, text.c_str(), title.c_str(), type);
  }
  return button;
}

std::optional<std::string> run_picker(HWND parent, const PickerRequest& request) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return std::nullopt;
  }
  std::unique_ptr<IFileOpenDialog, void (*)(IFileOpenDialog*)> owner(dialog, [](IFileOpenDialog* d) { d->Release(); });
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (request.directory) options |= FOS_PICKFOLDERS;
  dialog->SetOptions(options);
  if (request.title) dialog->SetTitle(platform::to_wide(*request.title).c_str());
  if (request.default_path) {
    std::error_code error;
    std::filesystem::path start = utf8_path(*request.default_path);
    if (!std::filesystem::is_directory(start, error)) start = start.parent_path();
    IShellItem* folder = nullptr;
    if (!start.empty() &&
        SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  if (FAILED(dialog->Show(parent))) return std::nullopt;  // cancelled, or no dialog
  IShellItem* chosen = nullptr;
  if (FAILED(dialog->GetResult(&chosen))) return std::nullopt;
  PWSTR name = nullptr;
  std::optional<std::string> path;
  if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
    path = path_text(std::filesystem::path(name));
    ::CoTaskMemFree(name);
  }
  chosen->Release();
  return path;
}

}  // namespace

void pick_path(NativeWindow parent, const PickerRequest& request,
               std::function<void(std::optional<std::string>)> done) {
  post_to_main([parent, request, done = std::move(done)] { done(run_picker(parent, request)); });
}

void show_message(NativeWindow parent, MessageKind kind, const std::optional<std::string>& title,
                  const std::string& text, std::function<void()> done) {
  PCWSTR icon = kind == MessageKind::Error     ? TD_ERROR_ICON
                : kind == MessageKind::Warning ? TD_WARNING_ICON
                                               : TD_INFORMATION_ICON;
  post_to_main([parent, icon, heading = dialog_title(parent, title), body = platform::to_wide(text),
                done = std::move(done)] {
    task_dialog(parent, icon, TDCBF_OK_BUTTON, heading, body);
    done();
  });
}

void ask_confirmation(NativeWindow parent, const std::optional<std::string>& title, const std::string& text,
                      std::function<void(bool)> done) {
  post_to_main([parent, heading = dialog_title(parent, title), body = platform::to_wide(text), done = std::move(done)] {
    done(task_dialog(parent, nullptr, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, heading, body) == IDOK);
  });
}

}  // namespace velmoran::shell
