#include "launch/launch_game.hpp"

#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include "app/activity_log.hpp"
#include "app/launcher_settings.hpp"
#include "launch_desktop/desktop_support.hpp"
#include "launch_desktop/foreign_client.hpp"
#include "launch_desktop/hooked_desktop.hpp"
#include "launch_desktop/keyboard_support.hpp"
#include "support/client_fixture.hpp"
#include "support/credential_limit.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::wait_for_lines;

class LaunchGame : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tests run on a virtual X server (scripts/with-virtual-display)";
    // A launch that names an account applies its password choice in the keyring.
    testing::use_healthy_credential_store_limit();
    runtime_.emplace(scratch / "runtime");
    testing::ClientFixture(game()).client().config_wtf("SET locale \"enUS\"\r\nSET accountName \"old\"\r\n");
    install_game(testing::stand_in_game());
    make_app(load_service_settings());
  }

  void TearDown() override { runtime_.reset(); }

  void make_app(ServiceSettings settings) {
    settings.logon_host = "logon.test.example";
    testing::TestAppOptions options;
    options.fake_clock = false;
    options.service = settings;
    test_app_ = testing::make_test_app(scratch / "data", options);
    ASSERT_TRUE(store_game_directory(**test_app_, game().string()));
  }

  fs::path game() const { return scratch / "game"; }
  fs::path config() const { return game() / "WTF/Config.wtf"; }

  void install_game(const fs::path& program) {
    fs::copy_file(program, game() / "Velmoran.exe", fs::copy_options::overwrite_existing);
    ::chmod((game() / "Velmoran.exe").c_str(), 0755);
  }

  // The stand-in's first log: its process id, working folder and argument count.
  std::vector<std::string> wait_for_start() {
    auto started = wait_for_lines(game() / "started.log", 3);
    if (!started.empty()) game_process_.adopt(static_cast<std::uint32_t>(std::stoul(started[0])));
    return started;
  }

  LaunchOptions quick() {
    LaunchOptions options;
    options.auto_login.search_pause = std::chrono::milliseconds(20);
    options.auto_login.settle_wait = std::chrono::milliseconds(100);
    options.auto_login.front_wait = std::chrono::milliseconds(50);
    return options;
  }

  std::unique_ptr<testing::TestApp> test_app_;
  testing::StartedProcess game_process_;
  std::optional<testing::RuntimeFolderKept> runtime_;
};

TEST_F(LaunchGame, StartsTheGameInItsFolderPointedAtTheLogonHost) {
  ASSERT_TRUE(launch_game(**test_app_, std::nullopt, std::string("op-1"), quick()));
  const auto started = wait_for_start();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[1], game().string());
  EXPECT_EQ(started[2], "0");
  // Without an account only the realm list changes.
  EXPECT_EQ(read_text(config()), "SET locale \"enUS\"\r\nSET accountName \"old\"\r\nSET realmList \"logon.test.example\"\r\n");
}

TEST_F(LaunchGame, AWindowsProgramStartsThroughTheRunner) {
  testing::write_text(game() / "Velmoran.exe", "MZ\x90\x00 a Windows program");
  ServiceSettings settings = load_service_settings();
  settings.game_runner = testing::stand_in_game().string();
  make_app(settings);
  ASSERT_TRUE(launch_game(**test_app_, std::nullopt, std::nullopt, quick()));
  const auto started = wait_for_start();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2], "1");

  settings.game_runner = (scratch / "no-such-runner").string();
  make_app(settings);
  auto refused = launch_game(**test_app_, std::nullopt, std::nullopt, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to launch Velmoran.exe: could not start " +
                                         (scratch / "no-such-runner").string() +
                                         ": No such file or directory (os error 2)");
}

TEST_F(LaunchGame, AccountChecksComeBeforeTheStart) {
  auto refused = launch_game(**test_app_, GameLaunchAccount{" hero ", "", true}, std::nullopt, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Enter the game account password before saving it.");
  EXPECT_EQ(read_text(config()),
            "SET locale \"enUS\"\r\nSET accountName \"hero\"\r\nSET realmList \"logon.test.example\"\r\n");
  for (const char* name : {"he\"ro", "hero\t", "\nhero", "   "}) {
    auto invalid = launch_game(**test_app_, GameLaunchAccount{name, "secret", false}, std::nullopt, quick());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "The selected game account username is invalid.") << name;
  }
  EXPECT_FALSE(fs::exists(game() / "started.log"));
}

// The game starts either way. A login the desktop can type is typed in by the helper; one it
// cannot is never begun: the player is told in the launch's answer, and the activity log keeps
// the same sentence (never the login itself).
TEST_F(LaunchGame, ALoginThatCannotBeTypedIsToldAndLoggedInsteadOfTyped) {
  struct Case {
    const char* name;
    const char* password;
    LaunchNotice notice;
    std::vector<std::string> keys;  // as the stand-in logs them
  };
  const Case cases[] = {
      {"typable", "secret", std::nullopt,
       {"61+ctrl", "68", "65", "72", "6f", "ff09", "73", "65", "63", "72", "65", "74"}},
      // Fifteen characters no layout group of the keyboard has: more than its spare keys take.
      {"fifteen-characters-without-keys", "\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439\u043a\u043b\u043c\u043d\u043e",
       std::string(kLoginNotTyped), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(game() / "started.log");
    fs::remove(game() / "keys.log");
    auto launched = launch_game(**test_app_, GameLaunchAccount{"hero", c.password, false}, std::nullopt, quick());
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(*launched, c.notice);
    EXPECT_EQ(wait_for_start().size(), 3u);
    const auto log = testing::log_lines(scratch / "data" / kSavedDataLogName);
    if (c.notice) {
      ASSERT_FALSE(log.empty());
      EXPECT_TRUE(log.back().ends_with("  " + *c.notice)) << log.back();
      EXPECT_EQ(log.back().find(c.password), std::string::npos);
    } else {
      EXPECT_EQ(log, std::vector<std::string>{});
      EXPECT_EQ(wait_for_lines(game() / "keys.log", c.keys.size()), c.keys);
    }
  }
}

// The keyboard changes after the typing was made ready, as it does under players: another
// program locks another layout group in the wait before the first key, a layout tool that keeps a
// group per window gives the game's window its group on the focus change the launcher makes, the
// group changes after some keys of a long login, Caps Lock comes on in the wait; and keyboards on
// which no key types a Latin a. What arrives is the login, exactly, and afterwards the keyboard
// has the group and locks the player or their tools set, with every key as it was. A change the
// typing cannot go past (another layout loaded in the wait, the spare keys taken by another
// program once the launch has answered, the focus taken after some keys) types nothing, or the
// part before it, and the activity log says which and why; a login typed whole leaves no line.
TEST_F(LaunchGame, TheLoginArrivesWhateverChangesTheKeyboardAfterTheTypingWasMadeReady) {
  const char* cyrillic_long =
      "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435\u0434\u043e\u0440\u043e\u0433\u043e\u0439";
  const char* accented = "H\u00e9\u00df \u00fc\u00f6";
  enum class Change {
    None,
    GroupByAnotherClient,
    LayoutPerWindowTool,
    CapsLockOn,
    LayoutLoaded,
    SpareKeysTaken,
    FocusTaken,
    // Right after the last key, before the game has read it.
    FocusTakenAfterTheLastKey,
  };
  struct Case {
    const char* what;
    testing::KeyboardCase keyboard;
    Change change;
    int before_key;
    testing::KeyboardState after;
    // How many of the login's characters arrive (all of them unless told) and the activity log's
    // line about it (none unless told).
    int arriving = -1;
    const char* log_line = nullptr;
  };
  const char* changed_layout =
      "The account name and password were not typed into the game because the keyboard changed after the game "
      "started, and one of their characters could no longer be typed on it; type them in the game yourself.";
  const Case cases[] = {
      {"group 2 locked by another client in the wait", {"us,ru", "", {0, false}, "demohero", "Pass-word_123!@#"},
       Change::GroupByAnotherClient, 0, {1, false}},
      {"group 2 given the game's window by a layout tool", {"us,ru", "", {0, false}, "demohero", "Pass-word_123!@#"},
       Change::LayoutPerWindowTool, 0, {1, false}},
      {"group 1 locked after five keys", {"us,ru", "", {1, false}, cyrillic_long, "\u043f\u0430\u0440\u043e\u043b\u044c"},
       Change::GroupByAnotherClient, 5, {0, false}},
      {"Caps Lock on in the wait", {"us", "", {0, false}, accented, "Pass-word_123!@#"}, Change::CapsLockOn, 0,
       {0, true}},
      {"gr", {"gr", "", {0, false}, "anna", "Pass-word_123!@#"}, Change::None, -1, {0, false}},
      {"ru", {"ru", "", {0, true}, "demohero", "Pass-word_123!@#"}, Change::None, -1, {0, true}},
      {"us with a mapped away", {"us", "", {0, false}, "anna", "Pass-word_123!@#", "qQ"}, Change::None, -1, {0, false}},
      {"de loaded in the wait", {"us", "", {0, false}, accented, "Pass-word_123!@#"}, Change::LayoutLoaded, 0,
       {0, false}, 0, changed_layout},
      {"spare keys taken once the launch answered", {"us", "", {0, false}, accented, "Pass-word_123!@#"},
       Change::SpareKeysTaken, -1, {0, false}, 0, changed_layout},
      {"focus taken after three keys", {"us", "", {0, false}, "demohero", "Pass-word_123!@#"}, Change::FocusTaken, 3,
       {0, false}, 3,
       "The account name and password were not typed whole into the game because another window took the keyboard "
       "focus while they were typed; type them in the game yourself in place of what was typed."},
      // Keys 0 to 25: select-all, eight, Tab, sixteen. All of them arrive at the stand-in, which
      // reads at once; a game that reads them later may lose what it has not read by then.
      {"focus taken after the last key", {"us", "", {0, false}, "demohero", "Pass-word_123!@#"},
       Change::FocusTakenAfterTheLastKey, 25, {0, false}, -1,
       "The account name and password were not typed whole into the game because another window took the keyboard "
       "focus while they were typed; type them in the game yourself in place of what was typed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing::set_keyboard(c.keyboard));
    // What the keys hold once the case's own change has been made, for the put-back to keep.
    auto before = std::make_shared<std::string>(testing::keymap_dump());
    // The game of the case before is gone, so the focus leaves no window of its own meanwhile.
    game_process_.end();
    fs::remove(game() / "chars.log");
    fs::remove(scratch / "data" / kSavedDataLogName);
    std::optional<testing::LayoutPerWindowTool> tool;
    if (c.change == Change::LayoutPerWindowTool) tool.emplace("World of Velmoran", 1);
    std::optional<testing::ForeignClient> other;
    if (c.change == Change::FocusTaken || c.change == Change::FocusTakenAfterTheLastKey) {
      other.emplace();
      ASSERT_TRUE(other->connected());
    }
    const auto login = testing::login_chars(c.keyboard.name, c.keyboard.password);
    const std::vector<std::string> expected(login.begin(), c.arriving < 0 ? login.end() : login.begin() + c.arriving);
    auto told = std::make_shared<std::promise<AutoLoginEnd>>();
    auto typing_ended = told->get_future();
    LaunchOptions options;
    options.auto_login = testing::quick_timing();
    options.typing_ended = [told](const AutoLoginEnd& end) { told->set_value(end); };
    // The launch opens the desktop twice: to ask whether the login can be typed, then to type it.
    auto opened = std::make_shared<int>(0);
    options.open_desktop = [&, opened, before]() -> std::unique_ptr<platform::GameDesktop> {
      if ((*opened)++ == 0) return platform::GameDesktop::open();
      if (c.change == Change::SpareKeysTaken) {
        for (const int code : testing::keys_without_symbols(256)) testing::map_key(code, {XK_F35});
        *before = testing::keymap_dump();
      }
      return testing::desktop_with_hook(
          platform::GameDesktop::open(), c.before_key,
          [&, before](platform::WindowHandle window) {
            switch (c.change) {
              case Change::GroupByAnotherClient:
                testing::set_keyboard_state({c.after.group, testing::keyboard_state().caps_lock});
                break;
              case Change::LayoutPerWindowTool:
                ASSERT_TRUE(testing::eventually([&] { return tool->acted(); })) << "the layout tool never acted";
                break;
              case Change::CapsLockOn:
                testing::set_keyboard_state({testing::keyboard_state().group, true});
                break;
              case Change::LayoutLoaded:
                ASSERT_TRUE(testing::set_keyboard("de", "", c.after));
                *before = testing::keymap_dump();
                break;
              case Change::FocusTaken:
              case Change::FocusTakenAfterTheLastKey:
                other->focus_child_of(window);
                break;
              case Change::SpareKeysTaken:
              case Change::None:
                break;
            }
          },
          // The game reads each key with the mapping it finds when it reads it.
          [&] { wait_for_lines(game() / "chars.log", expected.size()); },
          c.change == Change::FocusTakenAfterTheLastKey ? testing::KeyHook::After : testing::KeyHook::Before);
    };
    auto launched = launch_game(**test_app_, GameLaunchAccount{c.keyboard.name, c.keyboard.password, false},
                                std::nullopt, options);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(*launched, LaunchNotice{});
    EXPECT_EQ(wait_for_start().size(), 3u);
    ASSERT_EQ(typing_ended.wait_for(testing::hang_bound()), std::future_status::ready) << "the typing never ended";
    EXPECT_EQ(wait_for_lines(game() / "chars.log", expected.size()), expected);
    const auto log = testing::log_lines(scratch / "data" / kSavedDataLogName);
    if (c.log_line) {
      ASSERT_EQ(log.size(), 1u) << testing::read_text(scratch / "data" / kSavedDataLogName);
      EXPECT_TRUE(log[0].ends_with(std::string("  ") + c.log_line)) << log[0];
    } else {
      EXPECT_EQ(log, std::vector<std::string>{});
    }
    EXPECT_EQ(testing::keymap_changes(*before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), c.after);
  }
  testing::set_keyboard("us", "", {});
}

TEST_F(LaunchGame, AMissingGameOrACancelStartsNothing) {
  test_app_->app->cancel_flag.set(true);
  // begin_operation clears the flag; a stop during the launch is what counts.
  fs::remove(game() / "Velmoran.exe");
  auto missing = launch_game(**test_app_, std::nullopt, std::nullopt, quick());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Velmoran.exe was not found. Run a quick repair in settings.");
  EXPECT_EQ(read_text(config()), "SET locale \"enUS\"\r\nSET accountName \"old\"\r\n");
}

}  // namespace
}  // namespace velmoran
