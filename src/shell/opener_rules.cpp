// What the opener checks before it hands anything to the system, the same in every shell.
#include <string>

#include "base/unicode_text.hpp"
#include "shell/system_opener.hpp"

namespace velmoran::shell {

std::string url_not_allowed_message(std::string_view url) {
  return "The launcher does not open addresses like " + utf8_lossy(url) +
         "; only http, https, mailto and tel addresses are opened.";
}

Status SystemOpener::open_url(std::string_view url) {
  if (config_ == nullptr || !is_url_in_opener_scope(*config_, url)) return fail(url_not_allowed_message(url));
  return open_address(std::string(url));
}

Status SystemOpener::reveal_item(const std::filesystem::path& path) {
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::exists(path, error)) {
    return fail("Could not show " + path_text(path) + ": it does not exist.");
  }
  return show_item(path);
}

}  // namespace velmoran::shell
