/*
 * Builds a GTK window around a WebKit view and carries traffic between the page and the shell.
 * Page files are answered through a custom URI scheme. Messages from the page go through the
 * router with the origin they came from, and scripts for the page come back through the
 * connection. The constructor wires all of this before it starts the load, so the first request
 * and the first message already find their handlers. The GTK callbacks reach the window object
 * through their user data and share its last recorded button press, which dragging needs later.
 * Destroying the window ends the GTK main loop.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/instance_activation.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_protocol.hpp"

namespace velmoran::shell {
namespace {

constexpr int kIconSize = 32;

// The window's own background, under the web view: the first frame a window manager shows, before
// the web view has drawn anything, is the page's colour instead of the theme's grey.
void paint_window_background(GtkWidget* window, const PageColour& colour) {
  // With colour parts from 0 to 255 the rule takes 37 characters and the terminator, so it fits.
  // For example, 18, 32 and 10 give #12200a.
  char rule[64];
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green, colour.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, rule, -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The style context holds its own reference to the provider once added; this drops the one from
  // its creation, and frees the provider if the rule did not load.
  g_object_unref(provider);
}

// The page's own icon when it carries one; else a plain jade disc, so the taskbar never shows a
// blank.
GdkPixbuf* window_icon(std::string_view png) {
  if (!png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr) {
      GdkPixbuf* icon = nullptr;
      // Closing tells the loader that the data is complete, so a truncated image fails here and
      // not later. Any failure leaves icon null and falls through to the drawn disc.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        // The pixbuf belongs to the loader, so it needs a reference of its own to survive the
        // unref of the loader below. The caller gets that reference and must release it, just as
        // with the drawn icon.
        if (icon != nullptr) g_object_ref(icon);
      } else {
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
      if (icon != nullptr) return icon;
    }
  }
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  // The centre lies between pixels, at 15.5, which keeps the disc symmetric. Along row 15, x = 0
  // has a squared distance of 240.5, just over 240.25, and stays clear; x = 1 to 3 fall in the
  // ring (210.5 down to 156.5, at least 156.25); x = 4 gives 132.5 and starts the disc.
  const double centre = (kIconSize - 1) / 2.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Rows are stepped by the stride because they may be padded; a pixel is four bytes: red,
      // green, blue, alpha.
      guchar* p = pixels + y * stride + x * 4;
      const double dx = x - centre;
      const double dy = y - centre;
      const double d2 = dx * dx + dy * dy;
      const bool ring = d2 <= 15.5 * 15.5 && d2 >= 12.5 * 12.5;
      const bool disc = d2 < 12.5 * 12.5;
      // Gold ring (#f0dc72) around a jade disc (#83bf4a) on a transparent ground.
      p[0] = ring ? 0xf0 : 0x83;
      p[1] = ring ? 0xdc : 0xbf;
      p[2] = ring ? 0x72 : 0x4a;
      // Pixels outside the ring also got the jade colour above; zero alpha is what hides them.
      p[3] = (ring || disc) ? 0xff : 0x00;
    }
  }
  return icon;
}

// Answers one request for the page scheme. The user data is the configuration given at
// registration, so that object must live as long as requests can arrive.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const AppConfig*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedFile> file;
  // An address outside the page's own origin is never looked up, and it ends in the same "Not
  // found" error as a file that does not exist. A missing path is looked up as an empty one.
  if (address != nullptr && is_own_page_address(address)) file = find_page_file(config->page_files, path ? path : "");
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream borrows the bytes: it makes no copy and has no destroy function. The storage behind
  // them must therefore stay valid until WebKit has read it, which can be after this function
  // returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                             static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(file->mime_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs of the response and the response keeps the stream, so both
  // local references are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
}

// The origin is worked out from the address the view has at the time of the call, not from
// anything the page says about itself. Before the first load there is no address, and the empty
// string is passed on.
PageCallOrigin origin_of(WebKitWebView* view, const AppConfig& config) {
  const char* address = webkit_web_view_get_uri(view);
  return page_call_origin(config, address != nullptr ? address : "");
}

void ignore_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // A page that is not ready (or gone) cannot take the script; nothing is owed to anyone.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

// The callbacks are static because GTK calls plain functions; nesting them in the class lets them
// reach the window's private state. Those that use their data argument must be connected with the
// window object as data.
struct MainWindow::Signals {
  static void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // GTK reports a double click as extra events of another type after the normal presses; only
    // the normal ones are recorded. Root coordinates are kept because the window manager's move
    // takes screen positions.
    if (event->type == GDK_BUTTON_PRESS) {
      self->last_press_ = Press{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                event->time};
    }
    return FALSE;  // the page gets the press as well
  }

  // The window has no zoom shortcuts: whatever asks for another zoom level, the page stays at 1.
  static void on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
    // Setting the level raises this same notification again. The comparison ends that second
    // round, since the level is then already 1.
    if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
    }
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      log_line("The page sent a message that is not text; it was ignored.");
      return;
    }
    // The text returned is allocated for the caller, so it is copied and freed before the message
    // is handled.
    char* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);
    handle_page_message(message, origin_of(WEBKIT_WEB_VIEW(self->view_), self->config_), self->router_,
                        self->connection_);
  }

  // The window shows the launcher's own page only. A link click that the page left alone and that
  // asks for a new window (or is Ctrl/Shift-clicked) goes to the system's handler through the same
  // permission check as the page's own calls; everything else leading away is refused.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // A response decision is not a navigation decision, so it must leave before the cast below.
    // FALSE hands it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = address != nullptr ? address : "";
    // Only a navigation within this view is let through. A request for a new window falls through
    // to the link rule even when its target is the page's own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page_address(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      const guint modifiers = webkit_navigation_action_get_modifiers(action);
      // The fields are the target, the mouse button, whether Alt, Meta or Super was held, whether
      // Ctrl or Shift was held, and whether a new window was asked for.
      const LinkClick click{target, webkit_navigation_action_get_mouse_button(action),
                            (modifiers & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK)) != 0,
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
                            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
      handle_link_click(click, origin_of(view, self->config_), self->router_);
    }
    // Reached for link clicks too: whatever the link rule did with the address, this view does not
    // go there. TRUE tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The page's alert and confirm become the system's message and question boxes.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const std::optional<std::string> title = self->config_.main_window().title;
    const std::string text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        // The box may be answered after this handler has returned. The extra reference keeps the
        // dialog alive until then, and the callback must close it before giving the reference
        // back.
        webkit_script_dialog_ref(dialog);
        show_message(self->window(), MessageKind::Info, title, text, [dialog] {
          webkit_script_dialog_close(dialog);
          webkit_script_dialog_unref(dialog);
        });
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_ref(dialog);
        ask_confirmation(self->window(), title, text, [dialog](bool confirmed) {
          // The answer has to be set before the close, because closing is what lets the page's
          // waiting confirm call continue.
          webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
          webkit_script_dialog_close(dialog);
          webkit_script_dialog_unref(dialog);
        });
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page offers no menu of its own, and the web view's would reach developer tools
  }
};

MainWindow::MainWindow(const AppConfig& config, PageRouter& router, PageConnection& connection, SystemOpener& opener,
                       WindowOptions options)
    : config_(config), router_(router), connection_(connection), opener_(opener) {
  const WindowConfig& settings = config.main_window();

  WebKitWebContext* context = webkit_web_context_new();
  // The scheme must be registered before the view loads an address that uses it. The const is cast
  // away only to pass through the untyped pointer; the handler casts it back to const.
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), &serve_page_file,
                                         const_cast<AppConfig*>(&config_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page may use the clipboard. CORS-enabled: module scripts load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler's name is the detail of the signal, so the name here and the one registered below
  // must match. Connecting first means no message can arrive without a listener.
  const std::string signal = "script-message-received::" + std::string(kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(Signals::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandlerName).c_str());

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // The page's console goes to standard output only when asked for (tests and support).
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, options.page_console ? TRUE : FALSE);

  // The context and the content manager can be given only while the view is being created, hence
  // the generic constructor with properties. The view takes its own references, and the three
  // local ones are released after it.
  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                  "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  g_object_unref(context);
  // The window is exactly the page's size and cannot be resized.
  gtk_widget_set_size_request(view_, settings.width, settings.height);
  const std::optional<PageColour> base_colour = page_background_colour(config.page_files);
  if (base_colour) {
    // Until the page has loaded, the web view paints this instead of white.
    const GdkRGBA colour{base_colour->red / 255.0, base_colour->green / 255.0, base_colour->blue / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &colour);
  }

  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::on_button_press), this);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(Signals::on_zoom_changed), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::on_script_dialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::on_context_menu), nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(window, settings.always_on_top ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, settings.focus ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, settings.focus ? TRUE : FALSE);
  GdkPixbuf* icon = window_icon(config.window_icon_png);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  if (base_colour) paint_window_background(window_, *base_colour);
  // The window becomes the owner of the view here, so destroying the window also releases the
  // view.
  gtk_container_add(GTK_CONTAINER(window_), view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), nullptr);

  // The operations and the script channel are in place before the load below, so a call made early
  // in the page's start can be carried out and answered.
  register_page_operations(router_, *this, opener_);
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view_);
  // The view pointer is borrowed, so the connection must not send through it once the window is
  // destroyed. A script is dropped when the view has no address yet or shows one that is not the
  // page's own.
  connection_.attach([web_view](const std::string& script) {
    const char* address = webkit_web_view_get_uri(web_view);
    if (address == nullptr || !is_own_page_address(address)) return;
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), -1, nullptr, nullptr, nullptr, &ignore_result,
                                        nullptr);
  });
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), page_address(settings.page).c_str());
  gtk_widget_grab_focus(view_);
  // The page asks for centring only once it has loaded; a window shown at the screen's corner
  // first would jump there.
  if (settings.centered_by_shell) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.visible) gtk_widget_show_all(window_);
}

GtkWindow* MainWindow::window() const { return GTK_WINDOW(window_); }

void MainWindow::activate(const platform::ActivationRequest& request) {
  // A window that was never realised has no surface; the state then stays empty and
  // choose_window_action decides on that.
  GdkWindow* surface = gtk_widget_get_window(window_);
  std::optional<WindowState> state;
  if (surface != nullptr && gtk_widget_get_mapped(window_)) {
    state = WindowState{(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0,
                        gtk_window_is_active(window()) != FALSE};
  } else if (surface != nullptr) {
    // Unmapped but realised: the window manager holds it minimised.
    state = WindowState{true, false};
  }
  switch (choose_window_action(state)) {
    case WindowAction::Nothing:
      break;
    case WindowAction::RestoreAndFocus:
      gtk_window_deiconify(window());
      if (!request.startup_id.empty()) {
        // Presents the window with the later start's timestamp, so focus-stealing prevention
        // lets it come to the front, and ends that start's startup notification.
        gtk_window_set_startup_id(window(), request.startup_id.c_str());
      } else {
        gtk_window_present(window());
      }
      break;
    case WindowAction::Minimize:
      gtk_window_iconify(window());
      // Nothing is presented in this case, so the later start's notification is ended by hand;
      // otherwise the desktop could go on showing it as starting.
      if (!request.startup_id.empty()) gdk_notify_startup_complete_with_id(request.startup_id.c_str());
      break;
  }
}

void MainWindow::center() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Without a surface the primary monitor is used, and if none is marked as primary, the first
  // one. With no monitor at all the window stays where it is.
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window(), &width, &height);
  // The work area leaves out panels, and its own offset has to be added. In an area of 1920 by
  // 1040 at (0, 40), a window of 1000 by 700 goes to x = 460 and y = 40 + 170 = 210.
  gtk_window_move(window(), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

Status MainWindow::start_dragging() {
  // The window manager takes over the move from the button, position and time of a real press, so
  // the call fails as long as none has been recorded.
  if (!last_press_) return fail(std::string(kDragWithoutPressMessage));
  gtk_window_begin_move_drag(window(), static_cast<gint>(last_press_->button), last_press_->root_x,
                             last_press_->root_y, last_press_->time);
  return {};
}

void MainWindow::minimize() { gtk_window_iconify(window()); }

// Works like the window's close button: it asks for the close, and the destruction that follows
// reaches on_destroy, which ends the main loop.
void MainWindow::close() { gtk_window_close(window()); }

}  // namespace velmoran::shell
