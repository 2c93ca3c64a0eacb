#pragma once
// The launcher's built-in configuration: identity, the one window, the self-update settings and
// what the page may call. Built once at start-up (on the configuration thread) and only read
// afterwards; the shell and the command harness check every page call against the same table.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_files.hpp"
#include "app/service_settings.hpp"
#include "base/result.hpp"

namespace velmoran {

struct AppIdentity {
  std::string product_name;  // "Launcher"
  std::string version;       // launcher_version()
  std::string identifier;    // "VelmoranLauncher": the per-user data folder's name
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;  // "World of Velmoran Launcher"
  std::string page;   // "index.html" of the embedded page files
  int width = 0;      // inner size in logical pixels
  int height = 0;
  bool created_at_start = true;
  // Placed at the screen's centre before it is first shown. The page still asks the shell to
  // centre it once it has loaded, which then finds it there instead of jumping from a corner.
  bool centered_by_shell = true;
  bool decorations = false;
  bool shadow = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protection = false;
  bool zoom_hotkeys_enabled = false;
  bool drag_drop_enabled = true;
};

struct UpdaterConfig {
  // Exactly one release-document address.
  std::vector<std::string> endpoints;
  // The public key of update packages in its text form: Base64 of a two-line text (a comment
  // line and the key line, each 56 characters and a line feed); the key line is Base64 of the
  // signature-algorithm tag "Ed", the 8-byte key id and the 32-byte Ed25519 public key.
  std::string pubkey;
  std::string install_mode;  // "passive"
};

// One named permission of the launcher's own set.
struct PagePermission {
  std::string identifier;             // kebab-case, unique
  std::vector<std::string> commands;  // own command names, in order
};

// What the launcher's one window may call: granted to the window `main` and to the launcher's
// own embedded page only.
struct PageCapability {
  std::string identifier;
  std::vector<std::string> windows;           // {"main"}
  bool own_page_only = true;
  std::vector<std::string> shell_operations;  // "window|center", "dialog|open", ...
  std::vector<std::string> permissions;       // identifiers of own permissions
  std::vector<std::string> extra_commands;    // own commands granted directly
};

struct CommandGrant {
  std::string name;
  std::vector<std::string> windows;
  bool own_page_only = true;
};

// Resolved from the capability; one entry per callable name, sorted by name.
struct CommandGrantTable {
  std::vector<CommandGrant> entries;
};

struct AppConfig {
  AppIdentity identity;
  std::string package_name;     // "Launcher"
  std::string package_version;  // launcher_version()
  std::vector<WindowConfig> windows;  // exactly one
  UpdaterConfig updater;
  std::vector<PagePermission> permissions;  // the 16 own permissions, in order
  PageCapability capability;
  CommandGrantTable grants;
  // Address patterns the link opener accepts ("mailto:*", "tel:*", "http://*", "https://*").
  std::vector<std::string> opener_scope;
  std::span<const EmbeddedFile> page_files;
  // The 32 x 32 window icon (PNG) from the page files; empty when the page carries none.
  std::string_view window_icon_png;

  const WindowConfig& main_window() const { return windows.front(); }
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "World of Velmoran Launcher";
inline constexpr std::string_view kWindowIconPath = "/img/window-icon-32.png";

// Builds the whole configuration from constants and the deployment's update settings. Fails only
// when the configured update public key is not 64 hexadecimal digits.
Result<AppConfig> build_app_config(std::span<const EmbeddedFile> page_files,
                                   const ServiceSettings& service);

// The text form of an Ed25519 update public key (see UpdaterConfig::pubkey), from 64 hex digits.
Result<std::string> updater_pubkey_text(std::string_view public_key_hex);

// Where a page call comes from. The command harness calls as the launcher's own page in `main`.
struct PageCallOrigin {
  std::string_view window_label = kMainWindowLabel;
  bool own_page = true;
};

// The permission check that runs before every page call, shell operations and own commands alike.
bool is_call_allowed(const AppConfig& config, std::string_view name, PageCallOrigin origin = {});
// The same check as a failure value: "Command {} not allowed by ACL" with the name as called.
Status check_page_call(const AppConfig& config, std::string_view name, PageCallOrigin origin = {});
std::string not_allowed_message(std::string_view name);
// The answer to a permitted name that neither the dispatcher nor the shell handles.
std::string not_found_message(std::string_view name);

// Whether the link opener may open this address (its scheme compared without letter case).
bool is_url_in_opener_scope(const AppConfig& config, std::string_view url);

}  // namespace velmoran
