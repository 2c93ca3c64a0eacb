#include "shell/main_window_win32.hpp"

#include <shellapi.h>
#include <shlwapi.h>
#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/windows/wide_text.hpp"
#include "shell/main_thread.hpp"
#include "shell/native_dialogs.hpp"

namespace velmoran::shell {
namespace {

constexpr UINT kBaseDpi = 96;

// The page finds the shell's message handler where WebKit puts it: the same name, posting through
// the web view's own channel, fixed before any script of the page runs.
std::wstring bridge_script() {
  const std::wstring name = platform::to_wide(kMessageHandlerName);
  return L"(() => {"
         L"const channel = window.chrome && window.chrome.webview;"
         L"if (!channel) return;"
         L"const handler = Object.freeze({ postMessage: (message) => channel.postMessage(message) });"
         L"Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: "
         L"Object.freeze({ " + name + L": handler }) }), writable: false, configurable: false });"
         L"})();";
}

// The path of an address of the own origin, without its query or fragment.
std::string address_path(std::string_view address) {
  std::string_view rest = address.substr(std::min(address.size(), kPageOrigin.size()));
  const auto end = rest.find_first_of("?#");
  return std::string(rest.substr(0, end));
}

bool key_down(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

HRESULT ok_or(HRESULT result, bool& all_ok) {
  if (FAILED(result)) all_ok = false;
  return result;
}

}  // namespace

MainWindow::MainWindow(const AppConfig& config, PageRouter& router, PageConnection& connection, SystemOpener& opener,
                       WindowOptions options, std::function<void(const std::string&)> runtime_failed)
    : config_(config),
      router_(router),
      connection_(connection),
      opener_(opener),
      options_(options),
      runtime_failed_(std::move(runtime_failed)),
      colour_(page_background_colour(config.page_files)) {
  const WindowConfig& settings = config.main_window();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &MainWindow::procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The application icon of the program's resources (id 1), in the sizes the system asks for.
  type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  type.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  // Until the page has drawn, the window shows the page's own base colour.
  type.hbrBackground = colour_ ? ::CreateSolidBrush(RGB(colour_->red, colour_->green, colour_->blue))
                               : static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  type.lpszClassName = kMainWindowClass;
  if (::RegisterClassExW(&type) == 0) return;

  // A caption style without its frame: the system keeps the window's shadow and its place in the
  // taskbar, the frame itself is taken away (WM_NCCALCSIZE), and without a sizing border or a
  // maximise box the window is never resized or maximised.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const std::wstring title = platform::to_wide(settings.title);
  window_ = ::CreateWindowExW(WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, kMainWindowClass, title.c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, settings.width, settings.height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return;
  // Files dropped on the window are the shell's, never the page's.
  ::DragAcceptFiles(window_, TRUE);
  const MARGINS shadow{1, 1, 1, 1};
  if (settings.shadow) ::DwmExtendFrameIntoClientArea(window_, &shadow);
  // The frame is measured again, now that the window answers for it.
  ::SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  resize_for_dpi(::GetDpiForWindow(window_), nullptr);
  if (settings.centered_by_shell) center();
  if (settings.visible) {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    if (settings.focus) ::SetForegroundWindow(window_);
  }
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // The whole window is client area: no title bar, no border (the rectangle given stays
      // the window's own, whichever form the message has).
      return 0;
    case WM_NCHITTEST:
      // Nothing of the window is a frame to size it by; the page's title bar moves it.
      return HTCLIENT;
    case WM_NCACTIVATE:
      // Activation paints no frame.
      return ::DefWindowProcW(window_, message, wparam, -1);
    case WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_MAXIMIZE:
        case SC_SIZE:
          return 0;
        default:
          break;
      }
      break;
    case WM_GETMINMAXINFO: {
      // A fixed size: the window's own is the smallest and the largest.
      RECT frame{};
      if (::GetWindowRect(window_, &frame) && frame.right > frame.left) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = limits->ptMaxTrackSize = POINT{frame.right - frame.left, frame.bottom - frame.top};
      }
      return 0;
    }
    case WM_DPICHANGED:
      resize_for_dpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DROPFILES:
      ::DragFinish(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DESTROY:
      if (controller_) controller_->Close();
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void MainWindow::resize_for_dpi(UINT dpi, const RECT* suggested) {
  if (dpi == 0) dpi = kBaseDpi;
  const WindowConfig& settings = config_.main_window();
  // The inner size is given in logical pixels; the whole window is its inner area.
  const int width = ::MulDiv(settings.width, static_cast<int>(dpi), kBaseDpi);
  const int height = ::MulDiv(settings.height, static_cast<int>(dpi), kBaseDpi);
  if (suggested != nullptr) {
    ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    ::SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

void MainWindow::fit_view() {
  if (!controller_) return;
  RECT bounds{};
  ::GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void MainWindow::hide() {
  if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
}

void MainWindow::show_page(ICoreWebView2Environment* environment) {
  environment->AddRef();
  environment_ = com::Ref<ICoreWebView2Environment>::adopt(environment);
  auto done = com::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](HRESULT result, ICoreWebView2Controller* controller) {
        view_created(result, controller);
        return S_OK;
      });
  const HRESULT started = environment->CreateCoreWebView2Controller(window_, done.get());
  if (FAILED(started)) view_created(started, nullptr);
}

void MainWindow::view_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "it could not make the window's view, error 0x%08lX",
                  static_cast<unsigned long>(result));
    runtime_failed_(detail);
    return;
  }
  controller->AddRef();
  controller_ = com::Ref<ICoreWebView2Controller>::adopt(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_ || !set_up_view()) {
    runtime_failed_("it could not set up the window's view");
  }
}

bool MainWindow::set_up_view() {
  bool all_ok = true;
  const WindowConfig& settings = config_.main_window();
  fit_view();
  ok_or(controller_->put_IsVisible(TRUE), all_ok);
  if (auto second = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2); second && colour_) {
    second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, colour_->red, colour_->green, colour_->blue});
  }
  // Files dropped on the window stay with the shell: the page never navigates to one.
  if (auto fourth = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    fourth->put_AllowExternalDrop(settings.drag_drop_enabled ? FALSE : TRUE);
  }

  // The safe form of an embedded browser: our page and script only, nothing the page could add.
  com::Ref<ICoreWebView2Settings> page_settings;
  if (FAILED(ok_or(view_->get_Settings(page_settings.put()), all_ok)) || !page_settings) return false;
  const BOOL console = options_.page_console ? TRUE : FALSE;
  ok_or(page_settings->put_IsScriptEnabled(TRUE), all_ok);
  ok_or(page_settings->put_IsWebMessageEnabled(TRUE), all_ok);
  ok_or(page_settings->put_AreDefaultScriptDialogsEnabled(FALSE), all_ok);
  ok_or(page_settings->put_AreHostObjectsAllowed(FALSE), all_ok);
  ok_or(page_settings->put_IsStatusBarEnabled(FALSE), all_ok);
  ok_or(page_settings->put_AreDevToolsEnabled(console), all_ok);
  ok_or(page_settings->put_AreDefaultContextMenusEnabled(console), all_ok);
  ok_or(page_settings->put_IsZoomControlEnabled(settings.zoom_hotkeys_enabled ? TRUE : FALSE), all_ok);
  ok_or(page_settings->put_IsBuiltInErrorPageEnabled(FALSE), all_ok);
  if (auto third = page_settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (auto fourth = page_settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    // Nothing the player types into the page is kept by the web view.
    fourth->put_IsPasswordAutosaveEnabled(FALSE);
    fourth->put_IsGeneralAutofillEnabled(FALSE);
  }

  EventRegistrationToken token{};
  // The window shows the launcher's own page only: every other address is refused, in every frame.
  auto navigation = com::handler<ICoreWebView2NavigationStartingEventHandler,
                                 &IID_ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? platform::from_wide(com::take_text(uri)) : "";
        if (!is_own_page_address(address)) args->put_Cancel(TRUE);
        return S_OK;
      });
  ok_or(view_->add_NavigationStarting(navigation.get(), &token), all_ok);
  ok_or(view_->add_FrameNavigationStarting(navigation.get(), &token), all_ok);

  // A new window is never made: a link that asks for one goes to the system's handler by the
  // link rule, after the permission check.
  ok_or(view_->add_NewWindowRequested(
            com::handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                  args->put_Handled(TRUE);
                  LPWSTR uri = nullptr;
                  if (FAILED(args->get_Uri(&uri))) return S_OK;
                  // The runtime tells no button: a new window is asked for by the primary one
                  // (or the middle one, which opens a new window as well).
                  const LinkClick click{platform::from_wide(com::take_text(uri)), 1,
                                        key_down(VK_MENU) || key_down(VK_LWIN) || key_down(VK_RWIN),
                                        key_down(VK_CONTROL) || key_down(VK_SHIFT), true};
                  handle_link_click(click, page_call_origin(config_, platform::from_wide(current_address())), router_);
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  ok_or(view_->add_WebMessageReceived(
            com::handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                  receive(args);
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  const std::wstring files = platform::to_wide(page_address("*"));
  ok_or(view_->AddWebResourceRequestedFilter(files.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), all_ok);
  ok_or(view_->add_WebResourceRequested(
            com::handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                  serve(args);
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  // Camera, microphone, location, notifications, the clipboard's reading: always refused.
  ok_or(view_->add_PermissionRequested(
            com::handler<ICoreWebView2PermissionRequestedEventHandler, &IID_ICoreWebView2PermissionRequestedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                  args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  // The page downloads nothing: the back end does all of that.
  if (auto fourth = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    ok_or(fourth->add_DownloadStarting(
              com::handler<ICoreWebView2DownloadStartingEventHandler, &IID_ICoreWebView2DownloadStartingEventHandler>(
                  [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    args->put_Cancel(TRUE);
                    args->put_Handled(TRUE);
                    return S_OK;
                  })
                  .get(),
              &token),
          all_ok);
  } else {
    all_ok = false;  // a runtime this old could not stop the page's downloads
  }

  ok_or(view_->add_ScriptDialogOpening(
            com::handler<ICoreWebView2ScriptDialogOpeningEventHandler, &IID_ICoreWebView2ScriptDialogOpeningEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                  open_dialog(args);
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  ok_or(view_->add_ProcessFailed(
            com::handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
                  args->get_ProcessFailedKind(&kind);
                  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                    runtime_failed_("its browser process ended");
                  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                    // The page's own process went: the page starts again in a new one.
                    view_->Reload();
                  }
                  return S_OK;
                })
                .get(),
            &token),
        all_ok);

  const std::wstring bridge = bridge_script();
  ok_or(view_->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr), all_ok);
  if (!all_ok) return false;

  register_page_operations(router_, *this, opener_);
  connection_.attach([this](const std::string& script) {
    // Answers and events reach the launcher's own page only.
    if (!is_own_page_address(platform::from_wide(current_address()))) return;
    view_->ExecuteScript(platform::to_wide(script).c_str(), nullptr);
  });
  return SUCCEEDED(view_->Navigate(platform::to_wide(page_address(settings.page)).c_str()));
}

std::wstring MainWindow::current_address() const {
  LPWSTR uri = nullptr;
  if (!view_ || FAILED(view_->get_Source(&uri))) return {};
  return com::take_text(uri);
}

void MainWindow::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  const std::string sender = SUCCEEDED(args->get_Source(&source)) ? platform::from_wide(com::take_text(source)) : "";
  if (!is_own_page_address(sender)) {
    log_line("A page of another origin sent a message; it was dropped.");
    return;
  }
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) {
    log_line("The page sent a message that is not text; it was ignored.");
    return;
  }
  handle_page_message(platform::from_wide(com::take_text(text)), page_call_origin(config_, sender), router_,
                      connection_);
}

void MainWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  com::Ref<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri))) return;
  const std::string address = platform::from_wide(com::take_text(uri));
  std::optional<ServedFile> file;
  if (is_own_page_address(address)) file = find_page_file(config_.page_files, address_path(address));
  com::Ref<ICoreWebView2WebResourceResponse> response;
  if (file) {
    com::Ref<IStream> content = com::Ref<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(file->bytes.data()), static_cast<UINT>(file->bytes.size())));
    const std::wstring headers = L"Content-Type: " + platform::to_wide(file->mime_type);
    environment_->CreateWebResourceResponse(content.get(), 200, L"OK", headers.c_str(), response.put());
  } else {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  }
  if (response) args->put_Response(response.get());
}

void MainWindow::open_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  LPWSTR message = nullptr;
  com::Ref<ICoreWebView2Deferral> deferral;
  if (FAILED(args->get_Kind(&kind)) || FAILED(args->get_Message(&message)) || FAILED(args->GetDeferral(deferral.put()))) {
    return;  // the page's dialog is answered as dismissed
  }
  const std::string text = platform::from_wide(com::take_text(message));
  args->AddRef();
  com::Ref<ICoreWebView2ScriptDialogOpeningEventArgs> held = com::Ref<ICoreWebView2ScriptDialogOpeningEventArgs>::adopt(args);
  const std::optional<std::string> title = config_.main_window().title;
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      show_message(window_, MessageKind::Info, title, text, [deferral] { deferral->Complete(); });
      break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
      ask_confirmation(window_, title, text, [held, deferral](bool confirmed) {
        if (confirmed) held->Accept();
        deferral->Complete();
      });
      break;
    default:
      // A prompt or a page-leaving question: the page has none, so it is dismissed.
      deferral->Complete();
      break;
  }
}

void MainWindow::center() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ::SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::minimize() { ::ShowWindow(window_, SW_MINIMIZE); }

void MainWindow::close() { ::PostMessageW(window_, WM_CLOSE, 0, 0); }

Status MainWindow::start_dragging() {
  const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((::GetAsyncKeyState(button) & 0x8000) == 0) return fail(std::string(kDragWithoutPressMessage));
  // The move runs its own loop: it starts after the page's call has been answered.
  HWND window = window_;
  post_to_main([window] {
    ::ReleaseCapture();
    ::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  });
  return {};
}

}  // namespace velmoran::shell
