#pragma once
// The launcher's one window: a frameless, fixed-size GTK window holding the web view that shows
// the embedded page, with the page's bridge and the window operations the page may call.
#include <optional>

#include "app/app_config.hpp"
#include "platform/single_instance.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_connection.hpp"
#include "shell/page_router.hpp"
#include "shell/system_opener.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace velmoran::shell {

class MainWindow final : private WindowControls {
 public:
  // Builds the window and the web view and starts loading the page; the window shows at once.
  // Main thread, after GTK is initialised. The objects given must outlive the window.
  MainWindow(const AppConfig& config, PageRouter& router, PageConnection& connection, SystemOpener& opener,
             WindowOptions options = {});
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Applies a later start's request to this window (restore and focus, or minimise).
  void activate(const platform::ActivationRequest& request);

  GtkWindow* window() const;

 private:
  struct Signals;
  friend struct Signals;

  // The page's window operations.
  void center() override;
  void minimize() override;
  void close() override;
  Status start_dragging() override;
  NativeWindow dialog_parent() override { return window(); }

  const AppConfig& config_;
  PageRouter& router_;
  PageConnection& connection_;
  SystemOpener& opener_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;

  // The last mouse-button press on the page: a drag starts from it.
  struct Press {
    unsigned button = 0;
    int root_x = 0;
    int root_y = 0;
    unsigned time = 0;
  };
  std::optional<Press> last_press_;
};

}  // namespace velmoran::shell
