/*
 * Builds, receives and parses the one-line activation request. The sender drops an unusable
 * startup id and still asks for activation, while the parser rejects a line with such an id.
 */
#include "platform/activation_message.hpp"

namespace velmoran::platform {
namespace {

constexpr std::string_view kRequestWord = "activate";
constexpr std::size_t kMaxStartupIdLength = 255;

// Accepts visible ASCII without the space, so an id cannot break the line or contain the
// separator. An empty id passes; both callers exclude it themselves.
bool valid_startup_id(std::string_view id) {
  if (id.size() > kMaxStartupIdLength) return false;
  for (char c : id) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_activation_line(const std::function<std::optional<std::size_t>(char*, std::size_t)>& read_some) {
  std::string line;
  char buffer[128];
  // The longest request has 8 + 1 + 255 = 264 characters, so at exactly 264 one more read is
  // allowed for the line feed.
  while (line.size() <= kRequestWord.size() + 1 + kMaxStartupIdLength) {
    const auto got = read_some(buffer, sizeof buffer);
    if (!got || *got == 0) return std::nullopt;
    line.append(buffer, *got);
    const auto end = line.find('\n');
    if (end != std::string::npos) {
      // Drops the line feed and whatever arrived after it.
      line.resize(end);
      return line;
    }
  }
  return std::nullopt;
}

std::string activation_message(std::string_view startup_id) {
  std::string message(kRequestWord);
  if (!startup_id.empty() && valid_startup_id(startup_id)) {
    message += ' ';
    message += startup_id;
  }
  message += '\n';
  return message;
}

std::optional<ActivationRequest> parse_activation_message(std::string_view text) {
  if (text == kRequestWord) return ActivationRequest{};
  // "activate" followed by a lone space is refused, because an id of at least one character must
  // follow.
  if (text.starts_with(kRequestWord) && text.size() > kRequestWord.size() + 1 && text[kRequestWord.size()] == ' ' &&
      valid_startup_id(text.substr(kRequestWord.size() + 1))) {
    return ActivationRequest{std::string(text.substr(kRequestWord.size() + 1))};
  }
  return std::nullopt;
}

}  // namespace velmoran::platform
