#include "launch/auto_login.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/utf8.hpp"

namespace velmoran {
namespace {

using platform::KeystrokeResult;

// The characters of UTF-8 text; a byte that starts no well-formed sequence becomes U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const std::size_t length = json::utf8_sequence_length(text, i);
    if (length == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(value);
    i += length;
  }
  return out;
}

// A line break would confirm the login (it is an Enter key), a tab would move to another field:
// a text holding a control character is not typed at all.
bool holds_control_character(const std::u32string& text) {
  for (char32_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  }
  return false;
}

AutoLoginOutcome outcome_of(KeystrokeResult result) {
  switch (result) {
    case KeystrokeResult::Sent:
      return AutoLoginOutcome::Typed;
    case KeystrokeResult::NotInFront:
      return AutoLoginOutcome::Interrupted;
    case KeystrokeResult::KeyboardHeld:
      return AutoLoginOutcome::KeyboardHeld;
    case KeystrokeResult::Untypable:
      break;
  }
  return AutoLoginOutcome::Untypable;
}

class Typist {
 public:
  Typist(platform::GameDesktop& desktop, platform::WindowHandle window, std::chrono::milliseconds gap)
      : desktop_(desktop), window_(window), gap_(gap) {}

  KeystrokeResult press(platform::Keystroke keystroke) {
    pause();
    const KeystrokeResult sent = desktop_.press(window_, keystroke);
    sent_ = sent_ || sent == KeystrokeResult::Sent;
    return sent;
  }

  KeystrokeResult type(const std::u32string& text) {
    for (char32_t c : text) {
      pause();
      if (auto sent = desktop_.type_character(window_, c); sent != KeystrokeResult::Sent) return sent;
      sent_ = true;
    }
    return KeystrokeResult::Sent;
  }

  // Whether a key of the login has been sent.
  bool sent() const { return sent_; }

 private:
  void pause() {
    if (started_ && gap_.count() > 0) std::this_thread::sleep_for(gap_);
    started_ = true;
  }

  platform::GameDesktop& desktop_;
  platform::WindowHandle window_;
  std::chrono::milliseconds gap_;
  bool started_ = false;
  bool sent_ = false;
};

}  // namespace

AutoLoginEnd run_auto_login(std::uint32_t process_id, const std::string& account_name, const std::string& password,
                            const AutoLoginTiming& timing, const DesktopOpener& open_desktop) {
  if (password.empty()) return {AutoLoginOutcome::NothingToType};
  const std::u32string name_text = code_points(account_name);
  const std::u32string password_text = code_points(password);
  if (holds_control_character(name_text) || holds_control_character(password_text)) {
    return {AutoLoginOutcome::NothingToType};
  }
  auto desktop = open_desktop ? open_desktop() : nullptr;
  if (!desktop) return {AutoLoginOutcome::NoDesktop};

  bool found = false;
  for (int search = 0; search < timing.window_searches && !found; ++search) {
    found = desktop->find_process_window(process_id).has_value();
    if (!found) std::this_thread::sleep_for(timing.search_pause);
  }
  if (!found) return {AutoLoginOutcome::NoWindow};
  std::this_thread::sleep_for(timing.settle_wait);
  const auto window = desktop->find_process_window(process_id);
  if (!window) return {AutoLoginOutcome::NoWindow};

  // A character that cannot be typed stops the typing before its first key: half a login typed
  // in would fail at the server as if the saved password were wrong. Made ready before the window
  // is brought to the front: another launcher's typing ends first, in front of its own game.
  desktop->set_key_read_time(timing.mapping_hold);
  if (auto ready = desktop->prepare_typing(*window, name_text, password_text); ready != KeystrokeResult::Sent) {
    return {outcome_of(ready)};
  }
  const bool asked = desktop->bring_to_front(*window);
  std::this_thread::sleep_for(desktop->changed_key_mappings() ? std::max(timing.front_wait, timing.mapping_settle)
                                                              : timing.front_wait);
  if (!asked || !desktop->is_in_front(*window)) {
    desktop->restore_key_mappings();
    return {AutoLoginOutcome::NotInFront};
  }
  Typist typist(*desktop, *window, timing.keystroke_gap);
  const KeystrokeResult sent = [&] {
    if (auto r = typist.press(platform::Keystroke::SelectAll); r != KeystrokeResult::Sent) return r;
    if (auto r = typist.type(name_text); r != KeystrokeResult::Sent) return r;
    if (auto r = typist.press(platform::Keystroke::NextField); r != KeystrokeResult::Sent) return r;
    return typist.type(password_text);
  }();
  // The game reads the keys some time after they arrived, with the keyboard as it is then, and
  // only while it has the focus: the last ones are read in that time. Whatever typing changed is
  // put back after it, also after a stop.
  AutoLoginEnd end{outcome_of(sent), sent != KeystrokeResult::Sent && typist.sent()};
  if (sent == KeystrokeResult::Sent) {
    if (!desktop->keeps_focus_for(*window, timing.mapping_hold)) end = {AutoLoginOutcome::Interrupted, true};
  } else if (typist.sent()) {
    std::this_thread::sleep_for(timing.mapping_hold);
  }
  desktop->restore_key_mappings();
  return end;
}

std::optional<std::string> login_not_typed_line(const AutoLoginEnd& end) {
  std::string_view why;
  switch (end.outcome) {
    case AutoLoginOutcome::Typed:
      return std::nullopt;
    case AutoLoginOutcome::NothingToType:
      why = "they hold a character that is never typed in for the player, such as a tab or a line break";
      break;
    case AutoLoginOutcome::NoDesktop:
      why = "the launcher could not reach the desktop the game runs on";
      break;
    case AutoLoginOutcome::NoWindow:
      why = "the game's window did not appear in time";
      break;
    case AutoLoginOutcome::NotInFront:
      why = "the game's window could not be brought to the front";
      break;
    case AutoLoginOutcome::Interrupted:
      why = end.partly_typed ? "another window took the keyboard focus while they were typed"
                             : "another window had the keyboard focus";
      break;
    case AutoLoginOutcome::KeyboardHeld:
      why = end.partly_typed ? "another program took hold of the keyboard while they were typed"
                             : "another program held the keyboard, or typed a login into another game for too long";
      break;
    case AutoLoginOutcome::Untypable:
      why = end.partly_typed ? "the keyboard's layout changed while they were typed"
                             : "the keyboard changed after the game started, and one of their characters could no "
                               "longer be typed on it";
      break;
  }
  if (end.partly_typed) {
    return "The account name and password were not typed whole into the game because " + std::string(why) +
           "; type them in the game yourself in place of what was typed.";
  }
  return "The account name and password were not typed into the game because " + std::string(why) +
         "; type them in the game yourself.";
}

bool login_can_be_typed(const std::string& account_name, const std::string& password,
                        const DesktopOpener& open_desktop) {
  auto desktop = open_desktop ? open_desktop() : nullptr;
  if (!desktop) return true;
  return desktop->can_type(code_points(account_name), code_points(password));
}

bool start_auto_login(std::uint32_t process_id, std::string account_name, std::string password,
                      AutoLoginTiming timing, DesktopOpener open_desktop, AutoLoginEnded ended) {
  if (password.empty()) return true;
  try {
    std::thread([process_id, name = std::move(account_name), secret = std::move(password), timing,
                 open_desktop = std::move(open_desktop), ended = std::move(ended)]() mutable {
      const AutoLoginEnd end = run_auto_login(process_id, name, secret, timing, open_desktop);
      if (ended) ended(end);
      // The texts go with the thread; the password does not linger in freed memory.
      std::fill(secret.begin(), secret.end(), '\0');
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace velmoran
