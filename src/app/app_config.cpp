/*
 * Assembles the launcher's fixed configuration and answers, from it, what the page may call and
 * which addresses may be opened. Named permissions and the window's capability are flattened once
 * into a sorted table of grants; each later call check is a binary search in that table, followed
 * by the page and window conditions. The update key is converted from hex into its text form on
 * the way, and a malformed key stops the whole build. The checks only read the finished
 * configuration.
 */
#include "app/app_config.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/ascii_case.hpp"
#include "base/encoding.hpp"
#include "base/version.hpp"

namespace velmoran {
namespace {

// The shell's own operations that the page uses; nothing else of the shell is callable.
const std::vector<std::string> kShellOperations = {
    "window|center",  "window|minimize", "window|close",   "window|start_dragging",
    "window|toggle_maximize", "dialog|open", "dialog|message", "dialog|confirm",
    "opener|open_url", "opener|reveal_item",
};

// A command missing both here and from the capability's extra commands is refused to the page. One
// permission can carry several commands: whoever may start a download may also cancel it.
std::vector<PagePermission> own_permissions() {
  return {
      {"allow-check-for-updates", {"check_for_updates"}},
      {"allow-check-launcher-update", {"check_launcher_update"}},
      {"allow-collect-diagnostics", {"collect_diagnostics"}},
      {"allow-configure-game-directory", {"configure_game_directory"}},
      {"allow-download-updates", {"download_updates", "cancel_download"}},
      {"allow-fetch-realm-status", {"fetch_realm_status"}},
      {"allow-get-addon-catalog", {"get_addon_catalog"}},
      {"allow-get-game-directory-status", {"get_game_directory_status"}},
      {"allow-install-launcher-update", {"install_launcher_update"}},
      {"allow-launch-game", {"launch_game"}},
      {"allow-load-launcher-settings", {"load_launcher_settings"}},
      {"allow-open-addons-folder", {"open_addons_folder"}},
      {"allow-repair-check", {"repair_check"}},
      {"allow-save-launcher-settings", {"save_launcher_settings"}},
      {"allow-setup-game-directory",
       {"inspect_setup_directory", "new_client_download_size", "resolve_setup_extras",
        "repair_setup_stock", "prepare_game_directory"}},
      {"allow-website-account",
       {"website_login", "restore_website_session", "refresh_website_account", "website_logout"}},
  };
}

PageCapability main_capability(const std::vector<PagePermission>& permissions) {
  PageCapability capability;
  capability.identifier = "main-window";
  capability.windows = {std::string(kMainWindowLabel)};
  capability.own_page_only = true;
  capability.shell_operations = kShellOperations;
  for (const auto& permission : permissions) capability.permissions.push_back(permission.identifier);
  // No named permission contains this command, so without this line the page could not call it.
  capability.extra_commands = {"recover_launcher_settings"};
  return capability;
}

// Flattens the capability into one entry per callable name, each with its own copy of the window
// list. An identifier that matches no permission adds nothing and raises no error, so a misspelt
// one shows up only as refused calls.
CommandGrantTable resolve_grants(const PageCapability& capability,
                                 const std::vector<PagePermission>& permissions) {
  std::vector<std::string> names = capability.shell_operations;
  for (const auto& id : capability.permissions) {
    auto found = std::ranges::find(permissions, id, &PagePermission::identifier);
    if (found != permissions.end()) names.insert(names.end(), found->commands.begin(), found->commands.end());
  }
  names.insert(names.end(), capability.extra_commands.begin(), capability.extra_commands.end());
  // Sorting serves two needs: duplicates are only removed when adjacent, and the call check's
  // binary search relies on the order.
  std::ranges::sort(names);
  auto [first, last] = std::ranges::unique(names);
  names.erase(first, last);

  CommandGrantTable table;
  for (auto& name : names) table.entries.push_back({std::move(name), capability.windows, capability.own_page_only});
  return table;
}

std::string base64(std::span<const unsigned char> bytes) {
  // Four characters for every started group of three bytes: 42 bytes give 56 characters. The
  // encoder also writes a terminating zero just past them, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

Result<std::string> updater_pubkey_text(std::string_view public_key_hex) {
  std::array<unsigned char, 32> key{};
  auto decoded = decode_hex(public_key_hex);
  // The length check guarantees that the copy below fills exactly the 32 bytes of the array; the
  // decoding check catches characters that are not hex digits.
  if (public_key_hex.size() != 2 * key.size() || !decoded) {
    return fail("The launcher update public key must be 64 hexadecimal digits.");
  }
  std::ranges::copy(*decoded, key.begin());

  // The key id names the key in signatures: the first 8 bytes of the key's SHA-256, stored
  // little-endian in the key line and written as 16 upper-case hex digits in the comment.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(key.data(), key.size(), digest.data());
  std::uint64_t key_id = 0;
  // Starts with byte 7 so that it ends up highest: digest bytes 01 02 03 04 05 06 07 08 become
  // 0807060504030201. The key line below takes the same bytes in their digest order.
  for (int i = 7; i >= 0; --i) key_id = (key_id << 8) | digest[static_cast<std::size_t>(i)];

  // Two tag bytes, eight of key id and 32 of key make 42; being a multiple of three, they encode
  // without padding.
  std::array<unsigned char, 42> key_line{};
  key_line[0] = 'E';
  key_line[1] = 'd';
  std::copy_n(digest.begin(), 8, key_line.begin() + 2);
  std::ranges::copy(key, key_line.begin() + 10);

  char key_id_hex[17];
  std::snprintf(key_id_hex, sizeof key_id_hex, "%016llX", static_cast<unsigned long long>(key_id));
  const std::string text =
      "untrusted comment: minisign public key: " + std::string(key_id_hex) + "\n" + base64(key_line) + "\n";
  // The finished text is encoded once more as a whole: two lines of 57 bytes, line feeds included,
  // make 114 bytes and so 152 characters.
  return base64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<AppConfig> build_app_config(std::span<const EmbeddedFile> page_files, const ServiceSettings& service) {
  AppConfig config;
  config.identity = {"Launcher", std::string(launcher_version()), "VelmoranLauncher"};
  config.package_name = "Launcher";
  config.package_version = std::string(launcher_version());

  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.title = std::string(kMainWindowTitle);
  window.page = "index.html";
  window.width = 1168;
  window.height = 722;
  config.windows.push_back(std::move(window));

  auto pubkey = updater_pubkey_text(service.update_public_key);
  if (!pubkey) return fail(pubkey.error());
  config.updater = {{service.update_url}, std::move(*pubkey), "passive"};

  // The order matters: the capability takes its identifiers from the permissions, and the grants
  // are resolved from both.
  config.permissions = own_permissions();
  config.capability = main_capability(config.permissions);
  config.grants = resolve_grants(config.capability, config.permissions);
  config.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};

  // The configuration refers to the page files without copying them, the icon included, so their
  // storage must outlive it.
  config.page_files = page_files;
  auto icon = std::ranges::find(page_files, kWindowIconPath, &EmbeddedFile::path);
  if (icon != page_files.end()) config.window_icon_png = icon->bytes;
  return config;
}

bool is_call_allowed(const AppConfig& config, std::string_view name, PageCallOrigin origin) {
  const auto& entries = config.grants.entries;
  // Finds the first entry not less than the name, which may be a different one, hence the equality
  // test after it. Names are compared exactly, letter case included.
  auto found = std::ranges::lower_bound(entries, name, {}, [](const CommandGrant& g) { return std::string_view(g.name); });
  if (found == entries.end() || found->name != name) return false;
  if (found->own_page_only && !origin.own_page) return false;
  return std::ranges::find(found->windows, origin.window_label) != found->windows.end();
}

std::string not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Status check_page_call(const AppConfig& config, std::string_view name, PageCallOrigin origin) {
  if (!is_call_allowed(config, name, origin)) return fail(not_allowed_message(name));
  return {};
}

bool is_url_in_opener_scope(const AppConfig& config, std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string normalised(url);
  for (std::size_t i = 0; i < colon; ++i) normalised[i] = ascii_lower(normalised[i]);
  for (const auto& pattern : config.opener_scope) {
    // Every pattern is a literal prefix followed by "*".
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
    if (normalised.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace velmoran
