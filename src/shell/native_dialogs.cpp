/*
 * Shows GTK 3 dialogs over the launcher window and hands the player's answer to a callback. Each
 * request builds a modal dialog, moves its callback into a heap-allocated `Pending`, connects a
 * response handler and returns while the dialog is still open. When the player answers, the main
 * loop calls the handler, which takes ownership of the `Pending`, disposes of the dialog and then
 * runs the callback. The dark look is separate: it is installed once for the whole screen and
 * reaches the message boxes through CSS selectors.
 */
#include "shell/native_dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "base/unicode_text.hpp"

namespace velmoran::shell {
namespace {

// Carries a callback through GTK's untyped `gpointer`. The handler that frees it must cast to the
// same instantiation that the request allocated, because the compiler cannot check the match.
template <class Callback>
struct Pending {
  Callback done;
};

void picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership first, so the callback is freed on every way out of the handler.
  std::unique_ptr<Pending<std::function<void(std::optional<std::string>)>>> pending(
      static_cast<Pending<std::function<void(std::optional<std::string>)>>*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns a newly allocated name, or null when the choice has no local path; null leaves
    // `chosen` empty, the same as a cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path_text(std::filesystem::path(name));
      g_free(name);
    }
  }
  // A native chooser is not a widget, so the reference from its creation is dropped here instead
  // of calling `gtk_widget_destroy`. The callback runs afterwards, when this dialog is finished
  // with.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

// Opens the chooser in the wanted folder or, failing that, in its parent. With `/data/games/new`
// not yet created, it starts in `/data/games`; if neither is a folder, the chooser keeps its own
// default. The `error_code` overloads turn an unreadable path into a plain false instead of an
// exception.
void start_folder(GtkFileChooser* chooser, const std::string& default_path) {
  std::error_code error;
  const std::filesystem::path path(default_path);
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
}

GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                       const std::optional<std::string>& title, const std::string& text) {
  // The text goes in as an argument to "%s", so a percent sign in it is shown as written. GTK
  // expects valid UTF-8, hence the lossy conversion.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             buttons, "%s", utf8_lossy(text).c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), utf8_lossy(*title).c_str());
  return dialog;
}

// The response code is ignored: pressing OK and closing the box both count as having read the
// message.
void message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<Pending<std::function<void()>>> pending(static_cast<Pending<std::function<void()>>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done();
}

void confirmation_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<std::function<void(bool)>>> pending(static_cast<Pending<std::function<void(bool)>>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only OK gives true; Cancel, Escape or closing the window arrive as other codes and give false.
  pending->done(response == GTK_RESPONSE_OK);
}

// The page's own colours (its style sheet's window base, dialog box, text and button gradient), so
// a dialog over the page reads as part of it.
constexpr char kDarkPageLook[] = R"css(
messagedialog, messagedialog.background {
  background-color: #0d1f16;
  color: #f2f6e8;
}
messagedialog .titlebar, messagedialog headerbar {
  background-image: none;
  background-color: #07120e;
  color: #f2f6e8;
  border-color: rgba(184, 224, 151, 0.2);
}
messagedialog label {
  color: #f2f6e8;
}
messagedialog .dialog-action-area button, messagedialog .dialog-action-box button {
  background-image: linear-gradient(180deg, #5a9b4d, #326f3d);
  color: #f4f9ec;
  border-color: rgba(214, 240, 186, 0.28);
  text-shadow: none;
  box-shadow: none;
}
messagedialog .dialog-action-area button:hover, messagedialog .dialog-action-box button:hover {
  background-image: linear-gradient(180deg, #66a957, #3a7c45);
}
tooltip, tooltip.background {
  background-color: rgba(7, 18, 14, 0.96);
  color: #f4f8ee;
  border: 1px solid rgba(184, 224, 151, 0.2);
}
tooltip label {
  color: #f4f8ee;
}
)css";

}  // namespace

void follow_dark_page() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GdkScreen* screen = gdk_screen_get_default();
  // Without a display there is no screen to style, so the page's colours are skipped.
  if (screen == nullptr) return;
  GtkCssProvider* look = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(look, kDarkPageLook, -1, nullptr)) {
    // Application priority ranks above the theme, so these colours win over it, while the user's
    // own style sheet still ranks higher.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(look), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The screen keeps its own reference to an added provider, so only the local one is dropped
  // here.
  g_object_unref(look);
}

void pick_path(GtkWindow* parent, const PickerRequest& request,
               std::function<void(std::optional<std::string>)> done) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Held in a named string so that the pointer passed to GTK below stays valid through the call.
  const std::string title = request.title ? utf8_lossy(*request.title) : std::string();
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title ? title.c_str() : nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (request.default_path) start_folder(GTK_FILE_CHOOSER(dialog), *request.default_path);
  // From here the response handler owns `pending` and frees it.
  auto* pending = new Pending<std::function<void(std::optional<std::string>)>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(picker_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(GtkWindow* parent, MessageKind kind, const std::optional<std::string>& title,
                  const std::string& text, std::function<void()> done) {
  // Any kind other than error or warning is shown as information.
  const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog = message_box(parent, type, GTK_BUTTONS_OK, title, text);
  auto* pending = new Pending<std::function<void()>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(message_response), pending);
  gtk_widget_show(dialog);
}

void ask_confirmation(GtkWindow* parent, const std::optional<std::string>& title, const std::string& text,
                      std::function<void(bool)> done) {
  GtkWidget* dialog = message_box(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text);
  auto* pending = new Pending<std::function<void(bool)>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(confirmation_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace velmoran::shell
