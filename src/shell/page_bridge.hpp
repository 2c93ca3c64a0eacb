#pragma once
// What the page's bridge does the same way in every shell: a message the page posted becomes a
// routed call whose answer goes back to the page, a link click that leaves the page goes to the
// opener through the permission check, and the shell's own operations (window, dialogs, opener)
// answer through the router. Main thread only.
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "base/result.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/page_connection.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_router.hpp"
#include "shell/system_opener.hpp"

namespace velmoran::shell {

// The refusal of a move when no mouse button is held on the page's title bar.
inline constexpr std::string_view kDragWithoutPressMessage =
    "The window can only be moved while a mouse button is held on the title bar.";

struct WindowOptions {
  // For diagnosis (VELMORAN_PAGE_CONSOLE=1): the page's console is copied to standard output
  // (GTK), the web view's developer tools and context menu are allowed (WebView2).
  bool page_console = false;
};

// What the page's window operations do to the one window, in each shell's own calls.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void center() = 0;
  virtual void minimize() = 0;
  // Called once the answer has been queued, so the page is answered before its window goes.
  virtual void close() = 0;
  // Moves the window with the mouse from the press on the page's drag region.
  virtual Status start_dragging() = 0;
  // The window the system's dialogs are modal to.
  virtual NativeWindow dialog_parent() = 0;
};

// The shell's operations of the page ("window|…", "dialog|…", "opener|…").
void register_page_operations(PageRouter& router, WindowControls& window, SystemOpener& opener);

// Who sent a call, as the permission check sees it: the main window, and whether the address of
// the page that sent it is the launcher's own.
PageCallOrigin page_call_origin(const AppConfig& config, std::string_view page_address);

// One message the page posted: parsed, routed, answered through the connection. A message that
// cannot be answered is told on standard error only.
void handle_page_message(std::string_view text, const PageCallOrigin& origin, const PageRouter& router,
                         PageConnection& connection);

// A link click the page did not handle: when it leaves the page by the link rule, the address goes
// to the opener through the same permission check as the page's own open_url call. True when the
// click went to the opener's check (whatever it decided); the web view never follows it either way.
bool handle_link_click(const LinkClick& click, const PageCallOrigin& origin, const PageRouter& router);

// One line on standard error, for whoever reads the launcher's output.
void log_line(const std::string& text);

}  // namespace velmoran::shell
