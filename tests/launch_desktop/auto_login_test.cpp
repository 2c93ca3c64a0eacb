#include "launch/auto_login.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "launch_desktop/desktop_support.hpp"
#include "launch_desktop/foreign_client.hpp"
#include "platform/program_start.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::log_lines;
using testing::quick_timing;
using testing::wait_for_lines;

class AutoLogin : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tests run on a virtual X server (scripts/with-virtual-display)";
    fs::create_directories(folder());
  }

  fs::path folder() const { return scratch / "game"; }

  std::uint32_t start_game() { return start_game_in(folder()); }

  std::uint32_t start_game_in(const fs::path& game_folder) {
    auto pid = platform::start_program({testing::stand_in_game(), {}, game_folder});
    EXPECT_TRUE(pid.has_value()) << "the stand-in game did not start";
    game_.adopt(pid.value_or(0));
    return pid.value_or(0);
  }

  testing::StartedProcess game_;
};

// Keys as the stand-in logs them: the key symbol in hexadecimal, "+ctrl" with Control held.
const std::vector<std::string> kLoginKeys = {
    "61+ctrl",                               // select all
    "48", "65", "72", "6f", "20", "e9",      // "Hero é" (é through a spare key)
    "ff09",                                  // Tab
    "70", "40", "73", "73", "101f600",       // "p@ss" and an emoji
};

// The game draws into its own window, or the way wine draws one that uses OpenGL or Direct3D:
// into a child window that a second connection of the same process made, with the pointer over
// it (as it always is over a full-screen game).
TEST_F(AutoLogin, TypesNameTabAndPasswordIntoTheGameAndNeverEnter) {
  for (const bool drawn_by_second_connection : {false, true}) {
    SCOPED_TRACE(drawn_by_second_connection ? "child on a second connection under the pointer" : "one window");
    const fs::path game = scratch / (drawn_by_second_connection ? "two-connections" : "one-window");
    fs::create_directories(game);
    if (drawn_by_second_connection) testing::write_text(game / "render-child", "");
    testing::PointerKept pointer;
    const auto before = testing::keyboard_mapping();
    const std::uint32_t pid = start_game_in(game);
    if (drawn_by_second_connection) {
      ASSERT_EQ(wait_for_lines(game / "pointer-over-child", 1).size(), 1u) << "the stand-in made no child";
    }
    EXPECT_EQ(run_auto_login(pid, "Hero é", "p@ss\xF0\x9F\x98\x80", quick_timing()).outcome, AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(game / "keys.log", kLoginKeys.size()), kLoginKeys);
    // The spare keys used for é and the emoji have their old (empty) mapping again.
    EXPECT_EQ(testing::keyboard_mapping(), before);
  }
}

TEST_F(AutoLogin, StopsForGoodWhenAnotherWindowTakesTheFocus) {
  testing::write_text(folder() / "steal-after", "2");
  const auto before = testing::keyboard_mapping();
  const std::uint32_t pid = start_game();
  AutoLoginTiming timing = quick_timing();
  timing.keystroke_gap = std::chrono::milliseconds(60);
  EXPECT_EQ(run_auto_login(pid, "Hero é", "p@ss\xF0\x9F\x98\x80", timing).outcome, AutoLoginOutcome::Interrupted);
  // Keys already sent may still be on their way to the game; give them time to land.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto typed = wait_for_lines(folder() / "keys.log", 2);
  ASSERT_GE(typed.size(), 2u);
  ASSERT_LT(typed.size(), kLoginKeys.size());
  EXPECT_EQ(typed, std::vector<std::string>(kLoginKeys.begin(), kLoginKeys.begin() + typed.size()));
  ASSERT_TRUE(fs::exists(folder() / "stolen-keys.log"));
  EXPECT_EQ(log_lines(folder() / "stolen-keys.log"), std::vector<std::string>{});
  EXPECT_EQ(testing::keyboard_mapping(), before);
}

// A screen locker, an open menu or a hot-key tool holds the keyboard while the game's window
// keeps the focus, so every key would reach that program instead. Whether the grab is held before
// the typing or taken during it, the typing stops before any key reaches it, and for good.
TEST_F(AutoLogin, StopsForGoodWhileAnotherProgramHoldsTheKeyboard) {
  struct Case {
    const char* name;
    std::size_t grab_after;  // presses the game receives before the grab
  };
  for (const Case& grab : {Case{"held-before-typing", 0}, Case{"taken-while-typing", 2}}) {
    SCOPED_TRACE(grab.name);
    const fs::path game = scratch / grab.name;
    fs::create_directories(game);
    testing::write_text(game / "grab-after", std::to_string(grab.grab_after));
    const auto before = testing::keyboard_mapping();
    const std::uint32_t pid = start_game_in(game);
    if (grab.grab_after == 0) {
      ASSERT_EQ(wait_for_lines(game / "keyboard-grabbed", 1).size(), 1u);
    }
    AutoLoginTiming timing = quick_timing();
    timing.keystroke_gap = std::chrono::milliseconds(60);
    EXPECT_EQ(run_auto_login(pid, "Hero é", "p@ss\xF0\x9F\x98\x80", timing).outcome, AutoLoginOutcome::KeyboardHeld);
    ASSERT_EQ(wait_for_lines(game / "keyboard-grabbed", 1).size(), 1u) << "the stand-in never held the keyboard";
    // A key that reached the grab would be logged within this wait.
    EXPECT_EQ(wait_for_lines(game / "grabbed-keys.log", 1, std::chrono::milliseconds(500)),
              std::vector<std::string>{});
    const auto typed = log_lines(game / "keys.log");
    EXPECT_GE(typed.size(), grab.grab_after);
    ASSERT_LT(typed.size(), kLoginKeys.size());
    EXPECT_EQ(typed, std::vector<std::string>(kLoginKeys.begin(), kLoginKeys.begin() + typed.size()));
    EXPECT_EQ(testing::keyboard_mapping(), before);
  }
}

// Another program of the same user sets itself up to get the login: a window that claims the
// game's process, a window of its own inside the game's that takes the focus or lies under the
// pointer, or a grab of the device the synthesized keys come from. It acts before
// the launcher looks for the window, or right before a given keystroke. The login goes to the
// game or stops there, and not one key reaches the other program.
TEST_F(AutoLogin, NoKeyReachesAnotherProgramThatPlacesItselfBeforeTheGame) {
  using Attack = void (*)(testing::ForeignClient&, platform::WindowHandle game, std::uint32_t pid);
  struct Case {
    const char* name;
    Attack attack;
    int before_key;  // -1: before the search for the game's window
    AutoLoginOutcome outcome;
    // The game draws into a child window of a second connection, with the pointer over it.
    bool drawn_by_second_connection = false;
  };
  const Attack claim = [](testing::ForeignClient& c, platform::WindowHandle, std::uint32_t pid) { c.claim_process(pid); };
  const Attack focus_child = [](testing::ForeignClient& c, platform::WindowHandle game, std::uint32_t) {
    c.focus_child_of(game);
  };
  const Attack point_child = [](testing::ForeignClient& c, platform::WindowHandle game, std::uint32_t) {
    c.point_into_child_of(game);
  };
  const Attack grab = [](testing::ForeignClient& c, platform::WindowHandle, std::uint32_t) {
    c.grab_synthetic_keyboard();
  };
  const Case cases[] = {
      {"window-claiming-the-game-pid", claim, -1, AutoLoginOutcome::Typed},
      {"child-focused-once-in-front", focus_child, 0, AutoLoginOutcome::Interrupted},
      {"child-focused-while-typing", focus_child, 3, AutoLoginOutcome::Interrupted},
      {"child-under-the-pointer-while-typing", point_child, 3, AutoLoginOutcome::Interrupted},
      {"child-over-the-games-second-connection", point_child, 3, AutoLoginOutcome::Interrupted, true},
      {"child-focused-in-a-game-of-two-connections", focus_child, 3, AutoLoginOutcome::Interrupted, true},
      {"claim-beside-a-game-of-two-connections", claim, -1, AutoLoginOutcome::Typed, true},
      {"xtest-keyboard-grabbed-before-typing", grab, 0, AutoLoginOutcome::KeyboardHeld},
      {"xtest-keyboard-grabbed-while-typing", grab, 3, AutoLoginOutcome::KeyboardHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = scratch / c.name;
    fs::create_directories(game);
    if (c.drawn_by_second_connection) testing::write_text(game / "render-child", "");
    testing::PointerKept pointer;
    const auto before = testing::keyboard_mapping();
    testing::ForeignClient other;
    ASSERT_TRUE(other.connected());
    const std::uint32_t pid = start_game_in(game);
    if (c.drawn_by_second_connection) {
      ASSERT_EQ(wait_for_lines(game / "pointer-over-child", 1).size(), 1u) << "the stand-in made no child";
    }
    if (c.before_key < 0) c.attack(other, 0, pid);
    const DesktopOpener opener = [&] {
      return testing::desktop_with_hook(platform::GameDesktop::open(), c.before_key,
                                        [&](platform::WindowHandle window) { c.attack(other, window, pid); });
    };
    EXPECT_EQ(run_auto_login(pid, "Hero é", "p@ss\xF0\x9F\x98\x80", quick_timing(), opener).outcome, c.outcome);
    // The launcher has waited for the server to handle its keys: any that reached the other
    // program are in its queue before the answer to its own round trip.
    EXPECT_EQ(other.keys_received(), 0u);
    const std::size_t expected = c.outcome == AutoLoginOutcome::Typed ? kLoginKeys.size() : c.before_key;
    const auto typed = wait_for_lines(game / "keys.log", expected);
    EXPECT_EQ(typed, std::vector<std::string>(kLoginKeys.begin(), kLoginKeys.begin() + expected));
    EXPECT_EQ(testing::keyboard_mapping(), before);
  }
}

// More characters the keyboard lacks than spare keys typing may use can carry (a wine game turns
// only the lowest few into characters): not one key goes out, not even the select-all, and the keyboard
// keeps its mapping. The same game then takes a login that fits, and its key log starts with that
// login's first key.
TEST_F(AutoLogin, ALoginThatCannotBeTypedWholeGetsNoKeyAtAll) {
  struct Case {
    const char* name;
    const char* account;
    const char* password;
  };
  const Case cases[] = {
      {"fifteen-in-the-password", "hero", "\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439\u043a\u043b\u043c\u043d\u043e"},
      {"split-over-name-and-password", "\u00e9\u00e8\u00ea\u00eb\u00ec\u00ed\u00ee",
       "\u00f6\u00f5\u00f4\u00f2\u00f3\u00fa\u00fb\u00f9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = scratch / c.name;
    fs::create_directories(game);
    const auto before = testing::keyboard_mapping();
    const std::uint32_t pid = start_game_in(game);
    EXPECT_FALSE(login_can_be_typed(c.account, c.password));
    EXPECT_EQ(run_auto_login(pid, c.account, c.password, quick_timing()).outcome, AutoLoginOutcome::Untypable);
    EXPECT_EQ(testing::keyboard_mapping(), before);
    EXPECT_TRUE(login_can_be_typed("Hero \xC3\xA9", "p@ss\xF0\x9F\x98\x80"));
    EXPECT_EQ(run_auto_login(pid, "Hero \xC3\xA9", "p@ss\xF0\x9F\x98\x80", quick_timing()).outcome, AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(game / "keys.log", kLoginKeys.size()), kLoginKeys);
  }
}

TEST_F(AutoLogin, AProcessWithoutAWindowGetsNoInput) {
  auto pid = platform::start_program({"/bin/sleep", {"5"}, folder()});
  ASSERT_TRUE(pid.has_value());
  testing::StartedProcess sleeper(*pid);
  AutoLoginTiming timing = quick_timing();
  timing.window_searches = 5;
  EXPECT_EQ(run_auto_login(*pid, "hero", "secret", timing).outcome, AutoLoginOutcome::NoWindow);
}

TEST_F(AutoLogin, NothingIsTypedWithoutAPasswordOrWithAControlCharacter) {
  int opened = 0;
  const DesktopOpener counting = [&opened] {
    ++opened;
    return platform::GameDesktop::open();
  };
  EXPECT_EQ(run_auto_login(1, "hero", "", quick_timing(), counting).outcome, AutoLoginOutcome::NothingToType);
  EXPECT_EQ(run_auto_login(1, "hero", "secret\r", quick_timing(), counting).outcome, AutoLoginOutcome::NothingToType);
  EXPECT_EQ(run_auto_login(1, "he\tro", "secret", quick_timing(), counting).outcome, AutoLoginOutcome::NothingToType);
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(start_auto_login(1, "hero", "", quick_timing()));
}

}  // namespace
}  // namespace velmoran
