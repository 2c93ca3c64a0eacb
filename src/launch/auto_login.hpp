#pragma once
// Types the chosen game account's name and password into the game's login screen, from a
// background thread that waits for the new game process's window. It never presses Enter: the
// player confirms the login. Before every keystroke it checks, as far as the desktop shows it
// (platform/game_window.hpp), that the game's window still has the focus and that no other
// program holds the keyboard; the moment either fails, typing stops for good. A program that only
// listens to the keys, or waits for them with a passive grab or a keyboard hook, cannot be seen
// and gets them as well.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/game_window.hpp"

namespace velmoran {

struct AutoLoginTiming {
  int window_searches = 80;
  std::chrono::milliseconds search_pause{500};
  // The game may replace a start-up window by its login screen.
  std::chrono::milliseconds settle_wait{5000};
  std::chrono::milliseconds front_wait{350};
  // Between two keystrokes; none by default.
  std::chrono::milliseconds keystroke_gap{0};
  // The wait after spare keys were given the characters the keyboard lacks, before typing.
  std::chrono::milliseconds mapping_settle{200};
  // The time the game may take to read the last key: the window must keep the focus that long
  // for the login to count as typed whole, and keys given a character for the typing keep it so
  // long (the game reads each key with the mapping it finds), before the old mappings are put
  // back.
  std::chrono::milliseconds mapping_hold{500};
};

enum class AutoLoginOutcome {
  Typed,
  NoDesktop,
  NoWindow,        // no window appeared, or it was gone after the settle wait
  NotInFront,      // the window could not be brought to the front
  Interrupted,     // another window took the focus while typing (typing stopped there), or before the
                   // game had read the last keys
  KeyboardHeld,    // another program held the keyboard (typing stopped there), or another typing
                   // on this desktop did not end in time (nothing was sent)
  Untypable,       // a character could not be typed (no key was sent), or the keyboard's layout
                   // changed while typing so that the next key would type another (stopped there)
  NothingToType,   // the password was empty, or a text held a control character
};

// How a typing ended, and whether a part of the login had reached the game by then.
struct AutoLoginEnd {
  AutoLoginOutcome outcome = AutoLoginOutcome::NothingToType;
  bool partly_typed = false;
  bool operator==(const AutoLoginEnd&) const = default;
};

using DesktopOpener = std::function<std::unique_ptr<platform::GameDesktop>()>;

// The activity log's line and the page's notice when the login will not be typed in.
inline constexpr std::string_view kLoginNotTyped =
    "The account name and password were not typed into the game because one of their characters cannot be "
    "typed on this keyboard; type them in the game yourself.";

// The activity log's line for a typing that ended, once the launch had answered, without typing
// the whole login, in the player's words: whether nothing or a part of it was typed, and why.
// None when it was typed whole. (start_auto_login tells nothing for an empty password.)
std::optional<std::string> login_not_typed_line(const AutoLoginEnd& end);

// Asked before the game starts: false when the desktop cannot type some character of the login
// (true without a desktop, where the helper finds nothing to type into anyway).
bool login_can_be_typed(const std::string& account_name, const std::string& password,
                        const DesktopOpener& open_desktop = platform::GameDesktop::open);

// The thread body, run on the calling thread (tests call it directly).
AutoLoginEnd run_auto_login(std::uint32_t process_id, const std::string& account_name, const std::string& password,
                            const AutoLoginTiming& timing = {},
                            const DesktopOpener& open_desktop = platform::GameDesktop::open);

// Told on the typing's thread how it ended.
using AutoLoginEnded = std::function<void(const AutoLoginEnd&)>;

// Starts run_auto_login on a detached thread, moving the texts into it, and tells `ended` how it
// ended; does nothing for an empty password. False when the thread could not be started (nothing
// is typed then).
bool start_auto_login(std::uint32_t process_id, std::string account_name, std::string password,
                      AutoLoginTiming timing = {}, DesktopOpener open_desktop = platform::GameDesktop::open,
                      AutoLoginEnded ended = {});

}  // namespace velmoran
