/*
 * Builds the launcher's configuration from fixed service settings and checks what comes out: which
 * page calls are granted, the self-update settings, the encoded public key, the window icon and
 * which addresses may be opened. Most tests start from the same helper-built config and query it
 * through the dispatcher's checks or read its fields. Expected counts are written out as numbers,
 * so adding a command, permission or grant means changing them here too.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "base/version.hpp"
#include "app/app_config.hpp"
#include "dispatch/dispatcher.hpp"

namespace velmoran {
namespace {

// 64 hexadecimal digits, or 32 bytes, in lower case because the key test compares its own
// lower-case spelling with this text.
constexpr std::string_view kUpdateKeyHex = "628ba1069d345c3d765097df317099f1bd2dfcc9a7e9f02e1f40adc7c34f773d";

ServiceSettings test_service() {
  ServiceSettings service;
  service.update_url = "https://updates.example.test/launcher/updater/latest.json";
  service.update_public_key = std::string(kUpdateKeyHex);
  return service;
}

// Passes no page files, so the config has an empty icon. EXPECT is used because the ASSERT macros
// return without a value and do not compile in a function that returns one.
AppConfig config_for_test() {
  auto config = build_app_config({}, test_service());
  EXPECT_TRUE(config.has_value());
  return std::move(*config);
}

// Four characters decode to three bytes, so a buffer as long as the text is large enough.
// Malformed input gives an empty string, which the callers' size checks then catch.
std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return {};
  out.resize(static_cast<std::size_t>(written));
  // EVP_DecodeBlock keeps the zero bytes that stand for "=" padding.
  const auto padding = text.ends_with("==") ? 2u : text.ends_with("=") ? 1u : 0u;
  // For text ending in "==", the last four characters were written as three bytes, of which only
  // the first is data, so two are dropped.
  out.resize(out.size() - padding);
  return out;
}

TEST(AppConfig, EveryLauncherCommandIsOpenToTheMainWindow) {
  const AppConfig config = config_for_test();
  // Stops here if the list changes size; an empty list would otherwise pass the loop without
  // checking anything.
  ASSERT_EQ(command_names().size(), 25u);
  // The calls leave out the caller argument, so this also checks that the default caller is
  // accepted.
  for (std::string_view name : command_names()) {
    EXPECT_TRUE(is_call_allowed(config, name)) << name;
    EXPECT_TRUE(check_page_call(config, name).has_value()) << name;
  }
}

TEST(AppConfig, ShellOperationsThePageUsesAreGranted) {
  const AppConfig config = config_for_test();
  for (std::string_view name :
       {"window|center", "window|minimize", "window|close", "window|start_dragging", "window|toggle_maximize",
        "dialog|open", "dialog|message", "dialog|confirm", "opener|open_url", "opener|reveal_item"}) {
    EXPECT_TRUE(is_call_allowed(config, name)) << name;
  }
}

TEST(AppConfig, NamesOutsideTheGrantAreRefusedWithTheNameAsCalled) {
  const AppConfig config = config_for_test();
  // Besides shell operations that are not granted, the list has near misses: a capital letter, a
  // space before or after, and the empty name. Matching is therefore exact, with no trimming or
  // case folding.
  for (std::string_view name :
       {"window|maximize", "window|unmaximize", "window|set_size", "window|set_position", "window|set_title",
        "window|hide", "webview|internal_toggle_devtools", "dialog|save", "updater|check", "updater|download_and_install",
        "tray|new", "menu|new", "Load_launcher_settings", " cancel_download", "cancel_download ", "delete_everything",
        ""}) {
    EXPECT_FALSE(is_call_allowed(config, name)) << name;
    auto refused = check_page_call(config, name);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().message, "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(AppConfig, CallsFromAnotherPageOrWindowAreRefused) {
  const AppConfig config = config_for_test();
  // Each call differs from an accepted caller in one field only, so the page and the window label
  // are each shown to be enough for a refusal.
  EXPECT_FALSE(is_call_allowed(config, "load_launcher_settings", {.window_label = "main", .own_page = false}));
  EXPECT_FALSE(is_call_allowed(config, "window|close", {.window_label = "main", .own_page = false}));
  EXPECT_FALSE(is_call_allowed(config, "load_launcher_settings", {.window_label = "other", .own_page = true}));
  EXPECT_EQ(check_page_call(config, "window|close", {.window_label = "main", .own_page = false}).error().message,
            "Command window|close not allowed by ACL");
}

TEST(AppConfig, PermissionSetResolvesToExactlyTheGrantTable) {
  const AppConfig config = config_for_test();
  ASSERT_EQ(config.permissions.size(), 16u);
  EXPECT_EQ(config.permissions.front().identifier, "allow-check-for-updates");
  EXPECT_EQ(config.permissions.back().identifier, "allow-website-account");
  // Single-command permissions are named after their command.
  for (const auto& permission : config.permissions) {
    // A permission that covers several commands cannot be named after one of them, so the naming
    // rule is not applied to it.
    if (permission.commands.size() != 1) continue;
    std::string expected = "allow-" + permission.commands.front();
    // A command load_launcher_settings, for example, would need the identifier
    // allow-load-launcher-settings.
    std::ranges::replace(expected, '_', '-');
    EXPECT_EQ(permission.identifier, expected);
  }
  // 25 commands and the 10 shell operations, nothing else.
  EXPECT_EQ(config.grants.entries.size(), 35u);
}

TEST(AppConfig, SelfUpdateSettingsComeFromTheDeployment) {
  const AppConfig config = config_for_test();
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_EQ(config.updater.endpoints.front(), "https://updates.example.test/launcher/updater/latest.json");
  EXPECT_EQ(config.updater.install_mode, "passive");
  EXPECT_EQ(config.identity.version, launcher_version());
  EXPECT_EQ(config.package_version, config.identity.version);
  EXPECT_EQ(config.identity.identifier, "VelmoranLauncher");
  EXPECT_EQ(config.main_window().title, "World of Velmoran Launcher");
}

TEST(AppConfig, UpdatePublicKeyHasTheTwoLineTextForm) {
  const AppConfig config = config_for_test();
  const std::string& pubkey = config.updater.pubkey;
  // 152 base64 characters are 38 groups of four, which decode to 114 bytes without padding: two
  // lines of 56 characters, each with its newline.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string text = base64_decode(pubkey);
  ASSERT_EQ(text.size(), 114u);
  const auto newline = text.find('\n');
  ASSERT_EQ(newline, 56u);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  EXPECT_EQ(text.back(), '\n');
  // The second line starts after the newline at 56 and leaves out the final newline at 113. It is
  // base64 again: 56 characters give 42 bytes, a 2-byte tag, an 8-byte key id and the 32-byte key.
  const std::string key_line = text.substr(57, 56);
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The key id in the comment names the 8 bytes after the tag, most significant byte first.
  std::string id_hex;
  // The id is stored least significant byte first, so the loop runs from key[9] down to key[2] to
  // spell it as the comment does.
  for (int i = 7; i >= 0; --i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(key[2 + static_cast<std::size_t>(i)]);
    id_hex += kHex[byte >> 4];
    id_hex += kHex[byte & 15];
  }
  // The 16 upper-case digits of the id fill positions 40 to 55, the end of the comment line.
  EXPECT_EQ(text.substr(40, 16), id_hex);
  std::string key_hex;
  // Bytes 10 to 41 are the raw key, read in stored order, unlike the id.
  for (std::size_t i = 10; i < 42; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(key[i]);
    key_hex += kHex[byte >> 4];
    key_hex += kHex[byte & 15];
  }
  EXPECT_EQ(key_hex, kUpdateKeyHex);
}

TEST(AppConfig, MalformedUpdatePublicKeyFailsTheBuild) {
  // In turn: empty, too short, the right length with two characters that are not hexadecimal, and
  // one byte too long. All give the same message.
  for (std::string_view bad : {"", "628b", "zz8ba1069d345c3d765097df317099f1bd2dfcc9a7e9f02e1f40adc7c34f773d",
                               "628ba1069d345c3d765097df317099f1bd2dfcc9a7e9f02e1f40adc7c34f773d00"}) {
    ServiceSettings service = test_service();
    service.update_public_key = std::string(bad);
    auto config = build_app_config({}, service);
    ASSERT_FALSE(config.has_value()) << bad;
    EXPECT_EQ(config.error().message, "The launcher update public key must be 64 hexadecimal digits.");
  }
}

TEST(AppConfig, WindowIconIsTakenFromThePageFiles) {
  // The icon is found by its path and its bytes are passed on undecoded, since this content is no
  // real PNG. It also stays among the page files, and a build without it succeeds with an empty
  // icon.
  const EmbeddedFile files[] = {{"/index.html", "<!doctype html>"}, {"/img/window-icon-32.png", "PNGBYTES"}};
  auto config = build_app_config(files, test_service());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->window_icon_png, "PNGBYTES");
  EXPECT_EQ(config->page_files.size(), 2u);
  EXPECT_TRUE(config_for_test().window_icon_png.empty());
}

TEST(OpenerScope, OnlyWebMailAndPhoneAddressesOpen) {
  const AppConfig config = config_for_test();
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The scheme is matched without regard to case, but the rest of the prefix is strict: "httpx", a
  // single slash after "https:" and a leading space are all refused, as is an address with no
  // scheme.
  for (const Case& c : {
           Case{"https://www.worldofvelmoran.com/shop", true},
           Case{"http://example.test/", true},
           Case{"HTTPS://example.test/", true},
           Case{"mailto:support@example.test", true},
           Case{"tel:+15550100", true},
           Case{"file:///etc/passwd", false},
           Case{"javascript:alert(1)", false},
           Case{"ftp://example.test/", false},
           Case{"httpx://example.test/", false},
           Case{"https:/example.test", false},
           Case{" https://example.test/", false},
           Case{"velmoran://app/index.html", false},
           Case{"", false},
           Case{"example.test", false},
       }) {
    EXPECT_EQ(is_url_in_opener_scope(config, c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace velmoran
