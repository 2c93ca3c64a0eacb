#include "platform/activation_message.hpp"

namespace velmoran::platform {
namespace {

constexpr std::string_view kRequestWord = "activate";
constexpr std::size_t kMaxStartupIdLength = 255;

bool valid_startup_id(std::string_view id) {
  if (id.size() > kMaxStartupIdLength) return false;
  for (char c : id) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::size_t max_activation_message_length() { return kRequestWord.size() + 1 + kMaxStartupIdLength; }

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
  if (text.starts_with(kRequestWord) && text.size() > kRequestWord.size() + 1 && text[kRequestWord.size()] == ' ' &&
      valid_startup_id(text.substr(kRequestWord.size() + 1))) {
    return ActivationRequest{std::string(text.substr(kRequestWord.size() + 1))};
  }
  return std::nullopt;
}

}  // namespace velmoran::platform
