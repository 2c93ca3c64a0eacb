#pragma once
// The launcher's one window on Windows: a frameless, fixed-size Win32 window holding the WebView2
// controller that shows the embedded page, with the page's bridge and the window operations the
// page may call. Main thread only; the objects given must outlive the window.
#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "shell/com_objects_win32.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_connection.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_router.hpp"
#include "shell/system_opener.hpp"

namespace velmoran::shell {

// The class of the launcher's window: a later start looks for a window of this class and title,
// since another program's window (Explorer showing the install folder) may bear the same title.
inline constexpr wchar_t kMainWindowClass[] = L"VelmoranLauncher.Window";

class MainWindow final : private WindowControls {
 public:
  // Creates the window and shows it in the page's colour; the page follows once `show_page` has
  // a web view for it. `runtime_failed` is told, on the main thread, when the web view cannot be
  // made or its browser process ends, with a short account of what happened.
  MainWindow(const AppConfig& config, PageRouter& router, PageConnection& connection, SystemOpener& opener,
             WindowOptions options, std::function<void(const std::string&)> runtime_failed);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // False when the window could not be made.
  bool exists() const { return window_ != nullptr; }
  HWND window() const { return window_; }

  // Makes the web view in the window from the runtime's environment and loads the page into it.
  void show_page(ICoreWebView2Environment* environment);

  // Takes the window off the screen for good (the runtime failed: no empty window stays).
  void hide();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  void view_created(HRESULT result, ICoreWebView2Controller* controller);
  bool set_up_view();
  void fit_view();
  void resize_for_dpi(UINT dpi, const RECT* suggested);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void open_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  std::wstring current_address() const;

  // The page's window operations.
  void center() override;
  void minimize() override;
  void close() override;
  Status start_dragging() override;
  NativeWindow dialog_parent() override { return window_; }

  const AppConfig& config_;
  PageRouter& router_;
  PageConnection& connection_;
  SystemOpener& opener_;
  WindowOptions options_;
  std::function<void(const std::string&)> runtime_failed_;
  std::optional<PageColour> colour_;
  HWND window_ = nullptr;
  com::Ref<ICoreWebView2Environment> environment_;
  com::Ref<ICoreWebView2Controller> controller_;
  com::Ref<ICoreWebView2> view_;
};

}  // namespace velmoran::shell
