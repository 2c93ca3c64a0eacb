#pragma once
// The system's own dialogs over the launcher window: the folder picker, message boxes and the
// yes/no question. Each is modal to the window, runs without blocking the main loop and reports
// once, when the player has answered. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "shell/page_protocol.hpp"

#ifdef _WIN32
struct HWND__;
#else
typedef struct _GtkWindow GtkWindow;
#endif

namespace velmoran::shell {

// The window a dialog is modal to, in the system's own terms.
#ifdef _WIN32
using NativeWindow = HWND__*;
#else
using NativeWindow = GtkWindow*;
#endif

// Gives the system's dialogs and the web view's title tips the page's dark look: the dark variant
// of the theme and the page's colours. Once, after the toolkit started, before any dialog shows.
// GTK only: Windows draws its dialogs in the system's own look.
void follow_dark_page();

struct PickerRequest {
  bool directory = true;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

// Reports the chosen path, or none when the player cancelled.
void pick_path(NativeWindow parent, const PickerRequest& request,
               std::function<void(std::optional<std::string>)> done);

void show_message(NativeWindow parent, MessageKind kind, const std::optional<std::string>& title,
                  const std::string& text, std::function<void()> done);

// Reports true for OK, false for Cancel or a closed dialog.
void ask_confirmation(NativeWindow parent, const std::optional<std::string>& title, const std::string& text,
                      std::function<void(bool)> done);

}  // namespace velmoran::shell
