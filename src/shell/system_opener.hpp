#pragma once
// Opens addresses, files and folders with the user's default handlers (GIO on Linux,
// ShellExecuteExW on Windows; no shell command line is ever built). Addresses are limited to the
// opener's scope of the configuration.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/shell_services.hpp"

namespace velmoran::shell {

class SystemOpener final : public ShellServices {
 public:
  // The configuration arrives after start-up built it; until then every address is refused.
  void attach(const AppConfig& config) { config_ = &config; }

  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
  // Shows the item selected in the file manager, or opens its folder when no file manager offers
  // that.
  Status reveal_item(const std::filesystem::path& path);

 private:
  // The system's own calls, one set per shell; the rules above run before them.
  static Status open_address(const std::string& address);
  static Status show_item(const std::filesystem::path& path);

  const AppConfig* config_ = nullptr;
};

std::string url_not_allowed_message(std::string_view url);

// False for an address holding a space, a double quote or a control character: none belongs in an
// address as it is, and a handler that the system starts with the address on its command line
// (`"x.exe" "%1"`) would receive it cut into several arguments.
bool is_plain_address(std::string_view url);

}  // namespace velmoran::shell
