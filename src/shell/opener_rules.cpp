// What the opener checks before it hands anything to the system, the same in every shell.
#include <string>

#include "base/unicode_text.hpp"
#include "shell/system_opener.hpp"

namespace velmoran::shell {

std::string url_not_allowed_message(std::string_view url) {
  return "The launcher does not open addresses like " + utf8_lossy(url) +
         "; only http, https, mailto and tel addresses are opened.";
}

bool is_plain_address(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    if (byte <= 0x20 || byte == 0x7F || byte == '"') return false;
    // U+0080 to U+009F, the second set of control characters, in UTF-8.
    if (byte == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(url[i + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}

Status SystemOpener::open_url(std::string_view url) {
  if (!is_plain_address(url)) {
    return fail("The launcher does not open addresses with spaces, quotes or control characters in them.");
  }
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
