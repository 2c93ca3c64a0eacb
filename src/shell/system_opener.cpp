/*
 * Opens addresses, files and folders through GIO's default handlers. Paths become file URIs first,
 * so everything that is launched goes through launch_uri on the main thread. Showing an item asks
 * the file manager over the session bus, and falls back to launching its parent folder.
 */
#include "shell/system_opener.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "base/unicode_text.hpp"
#include "shell/main_thread.hpp"

namespace velmoran::shell {
namespace {

// Launching goes through the main thread: the launch context belongs to the display.
Status launch_uri(const std::string& uri) {
  Status result;
  // The caller waits, so the lambda may write to the local result by reference.
  run_on_main_and_wait([&] {
    GdkAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) context = gdk_display_get_app_launch_context(display);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error)) {
      result = fail(error != nullptr ? utf8_lossy(error->message) : std::string("No application can open it."));
      g_clear_error(&error);
    }
    // The display hands out a context that the caller owns. Without a display it stays null, which
    // GIO accepts.
    if (context != nullptr) g_object_unref(context);
  });
  return result;
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text(uri);
  g_free(uri);
  g_object_unref(file);
  return text;
}

// org.freedesktop.FileManager1.ShowItems: the file manager opens the folder with the item selected.
bool show_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The "^as" format reads up to the closing null pointer.
  const char* uris[] = {uri.c_str(), nullptr};
  // Blocks the calling thread for up to 5000 milliseconds; a timeout or a missing service gives a
  // null reply, and so the fallback.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status SystemOpener::open_address(const std::string& address) { return launch_uri(address); }

Status SystemOpener::open_path(const std::filesystem::path& path) { return launch_uri(file_uri(path)); }

Status SystemOpener::show_item(const std::filesystem::path& path) {
  if (show_in_file_manager(file_uri(path))) return {};
  return launch_uri(file_uri(path.parent_path()));
}

}  // namespace velmoran::shell
