// The login typed under every keyboard state a player may have: layouts with dead keys, with
// characters the login lacks, Cyrillic ones, a second group active, Caps Lock on; and the
// keyboard the player gets back: after a normal end, after a launcher killed mid-typing and
// started again, after a layout changed while typing, and with two typings at once.
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "launch/auto_login.hpp"
#include "launch_desktop/desktop_support.hpp"
#include "launch_desktop/foreign_client.hpp"
#include "launch_desktop/keyboard_support.hpp"
#include "platform/program_start.hpp"
#include "support/child_program.hpp"
#include "support/client_fixture.hpp"
#include "support/invoke_runner.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::wait_for_lines;

class KeyboardStates : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tests run on a virtual X server";
    runtime_.emplace(scratch / "runtime");
  }
  void TearDown() override {
    runtime_.reset();
    testing::set_keyboard("us", "", {});
  }

  std::uint32_t start_game(const fs::path& folder, testing::StartedProcess& process) {
    fs::create_directories(folder);
    auto pid = platform::start_program({testing::stand_in_game(), {}, folder});
    EXPECT_TRUE(pid.has_value()) << "the stand-in game did not start";
    process.adopt(pid.value_or(0));
    return pid.value_or(0);
  }

  // The launcher as a program of its own (tests/launch_desktop/stand_in/typing_launcher.cpp),
  // with this test's runtime folder and display unless `environment` changes them.
  std::optional<testing::ChildProgram> start_launcher(std::vector<std::string> arguments,
                                                      std::vector<std::string> environment = {}) {
    arguments.insert(arguments.begin(), VELMORAN_TYPING_LAUNCHER);
    return testing::ChildProgram::start(std::move(arguments), scratch / "launcher.log", {{}, std::move(environment)});
  }
  std::string launcher_output() { return "\n" + testing::read_text(scratch / "launcher.log"); }

  // The record a typing keeps of what it changed, in the runtime folder, named after the server
  // (the display ":N" without its screen).
  fs::path record_file() const {
    std::string display = std::getenv("DISPLAY");
    display = display.substr(0, display.find('.'));
    std::replace(display.begin(), display.end(), ':', '_');
    return scratch / "runtime" / ("velmoran-typing-" + display + ".keys");
  }

  // A desktop whose put-back waits until the game has read `count` characters: the game reads a
  // key with the mapping it finds when it reads it.
  static DesktopOpener restoring_after(const fs::path& chars, std::size_t count) {
    return [chars, count] {
      return testing::desktop_with_hook(platform::GameDesktop::open(), -1, {},
                                        [chars, count] { wait_for_lines(chars, count); });
    };
  }

  std::optional<testing::RuntimeFolderKept> runtime_;
};

using testing::quick_timing;

TEST_F(KeyboardStates, EveryLoginArrivesExactlyInEveryKeyboardState) {
  int index = 0;
  for (const testing::KeyboardCase& c : testing::keyboard_cases()) {
    SCOPED_TRACE(testing::describe(c));
    ASSERT_TRUE(testing::set_keyboard(c));
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("case-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    const auto expected = testing::login_chars(c.name, c.password);
    EXPECT_TRUE(login_can_be_typed(c.name, c.password));
    EXPECT_EQ(run_auto_login(pid, c.name, c.password, quick_timing(), restoring_after(folder / "chars.log", expected.size())).outcome,
              AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(folder / "chars.log", expected.size()), expected);
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), c.state);
  }
}

// The account name and the password lie in different groups of the keyboard, and the game reads
// its keys late: it pauses after the select-all and then reads every key that came meanwhile in
// the group of the latest one, as wine does. The login arrives exactly, whichever group is active
// and whether Caps Lock is on, also when another program locks another group after some keys;
// and the keyboard is as the player (or that program) left it.
TEST_F(KeyboardStates, ALoginOverTwoGroupsArrivesExactlyAtAGameThatReadsLate) {
  struct Case {
    const char* layouts;
    testing::KeyboardState state;
    const char* name;
    const char* password;
    // Another program locks this group right before this keystroke (from 0).
    int other_group = -1;
    int before_key = -1;
  };
  const char* greek_name = "ηρωας";
  const char* cyrillic_name = "Игрок-é";
  const char* greek_password = "ηρωας1";
  const Case cases[] = {
      {"us,gr", {0, false}, greek_name, "pass1"},
      {"us,gr", {1, true}, greek_name, "pass1"},
      {"us,ru,gr", {0, false}, cyrillic_name, greek_password},
      {"us,ru,gr", {2, true}, cyrillic_name, greek_password},
      {"us,ru", {0, false}, "Игрок", "pass1"},
      {"us,ru", {1, false}, "demohero", "пароль"},
      {"us,ru,gr", {0, false}, cyrillic_name, greek_password, 2, 4},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.state.group + 1) +
                 (c.state.caps_lock ? " caps " : " ") + c.name + " / " + c.password +
                 (c.other_group >= 0 ? " then group " + std::to_string(c.other_group + 1) : std::string()));
    ASSERT_TRUE(testing::set_keyboard(c.layouts, "", c.state));
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("late-" + std::to_string(index++));
    fs::create_directories(folder);
    testing::write_text(folder / "reads-late", "500");
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    const auto expected = testing::login_chars(c.name, c.password);
    testing::KeyboardState after = c.state;
    if (c.other_group >= 0) after.group = c.other_group;
    const DesktopOpener opener = [&] {
      return testing::desktop_with_hook(
          platform::GameDesktop::open(), c.before_key,
          [&](platform::WindowHandle) { testing::set_keyboard_state({c.other_group, testing::keyboard_state().caps_lock}); },
          [&] { wait_for_lines(folder / "chars.log", expected.size()); });
    };
    EXPECT_TRUE(login_can_be_typed(c.name, c.password));
    EXPECT_EQ(run_auto_login(pid, c.name, c.password, quick_timing(), opener).outcome, AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(folder / "chars.log", expected.size()), expected);
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), after);
  }
}

// More characters than spare keys can carry: the launch's sentence is said (login_can_be_typed
// is false) and not one key is sent, also on a Cyrillic keyboard for a login it cannot hold.
TEST_F(KeyboardStates, ALoginNoKeyboardStateCanTypeGetsNoKeyAtAll) {
  struct Case {
    const char* layouts;
    testing::KeyboardState state;
    const char* name;
    const char* password;
  };
  const Case cases[] = {
      {"us", {0, true}, "hero", "\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439\u043a\u043b\u043c\u043d\u043e"},
      {"ru", {0, false}, "hero", "\u00e0\u00e1\u00e2\u00e3\u00e4\u00e5\u00e6\u00e7\u00e8\u00e9"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layouts);
    ASSERT_TRUE(testing::set_keyboard(c.layouts, "", c.state));
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("refused-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    EXPECT_FALSE(login_can_be_typed(c.name, c.password));
    EXPECT_EQ(run_auto_login(pid, c.name, c.password, quick_timing()).outcome, AutoLoginOutcome::Untypable);
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), c.state);
    // The same game then takes a login that fits: its first key is that login's first.
    const auto expected = testing::login_chars("H\u00e9ro", "p\u00e4ss");
    EXPECT_EQ(run_auto_login(pid, "H\u00e9ro", "p\u00e4ss", quick_timing(),
                             restoring_after(folder / "chars.log", expected.size())).outcome,
              AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(folder / "chars.log", expected.size()), expected);
  }
}

// A launcher killed (SIGKILL) while its spare keys hold characters, Caps Lock is off for the
// typing and another group is locked: the next launcher puts everything back, at its start (also
// where it names the same X server another way, with a screen) or at the next login it types,
// and the keymap is the one before, byte for byte.
TEST_F(KeyboardStates, WhatAKilledLauncherLeftIsPutBackByTheNext) {
  enum class Next { StartsOnTheSameDisplay, StartsOnTheScreenOfTheDisplay, TypesTheNextLogin };
  struct Case {
    const char* what;
    Next next;
  };
  const Case cases[] = {
      {"at the start", Next::StartsOnTheSameDisplay},
      {"at the start on display.0", Next::StartsOnTheScreenOfTheDisplay},
      {"at the next login", Next::TypesTheNextLogin},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::KeyboardState state{1, true};
    ASSERT_TRUE(testing::set_keyboard("us,ru", "", state));
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("killed-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    auto launcher = start_launcher({"type", std::to_string(pid), "H\u00e9\u00df \u00fc\u00f6", "\u00e9t\u00e9-\u00e0", "3"});
    ASSERT_TRUE(launcher);
    // Killed once some keys have arrived, so the mapping is changed by then.
    const auto typed = wait_for_lines(folder / "chars.log", 3);
    launcher->signal(SIGKILL);
    const auto status = launcher->wait();
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << testing::describe_status(status) << launcher_output();
    ASSERT_EQ(typed.size(), 3u);
    ASSERT_NE(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{})
        << "the killed launcher had changed no key";
    EXPECT_NE(testing::keyboard_state(), state);

    if (c.next == Next::TypesTheNextLogin) {
      const fs::path next = folder / "next-game";
      testing::StartedProcess next_game;
      const std::uint32_t next_pid = start_game(next, next_game);
      const auto expected = testing::login_chars("demohero", "Pass-word_123!@#");
      EXPECT_EQ(run_auto_login(next_pid, "demohero", "Pass-word_123!@#", quick_timing(),
                               restoring_after(next / "chars.log", expected.size())).outcome,
                AutoLoginOutcome::Typed);
      EXPECT_EQ(wait_for_lines(next / "chars.log", expected.size()), expected);
    } else {
      std::vector<std::string> environment;
      if (c.next == Next::StartsOnTheScreenOfTheDisplay) {
        environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY") + ".0");
      }
      auto next = start_launcher({"put-back"}, environment);
      ASSERT_TRUE(next);
      const auto started = next->wait();
      ASSERT_TRUE(started && WIFEXITED(*started) && WEXITSTATUS(*started) == 0)
          << testing::describe_status(started) << launcher_output();
    }
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), state);
    // The record of what the killed launcher changed is gone with what it named.
    for (const auto& entry : fs::directory_iterator(scratch / "runtime")) {
      EXPECT_NE(entry.path().extension(), ".keys") << entry.path();
    }
  }
}

// The launcher ends while it types, as the player closed its window or a termination signal came,
// with its runtime folder or without one (there is no record of the typing then): what the typing
// changed is back before the process is gone, and what arrived is the start of the login.
TEST_F(KeyboardStates, ALauncherThatEndsWhileTypingPutsBackWhatItChanged) {
  struct Case {
    const char* what;
    bool by_signal;
    bool runtime_folder;
  };
  const Case cases[] = {
      {"window closed", false, true},
      {"SIGTERM", true, true},
      {"window closed, no runtime folder", false, false},
      {"SIGTERM, no runtime folder", true, false},
  };
  const char* name = "H\u00e9\u00df \u00fc\u00f6";
  const char* password = "\u00e9t\u00e8-\u00e0";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::KeyboardState state{1, true};
    ASSERT_TRUE(testing::set_keyboard("de,ru", "", state));
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("ended-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    // Its typing stops for good before the fourth keystroke; it ends once three characters arrived.
    std::vector<std::string> arguments;
    if (!c.runtime_folder) arguments.push_back("--no-runtime-folder");
    if (c.by_signal) {
      arguments.insert(arguments.end(), {"end-on-signal", std::to_string(pid), name, password, "3"});
    } else {
      arguments.insert(arguments.end(),
                       {"end-after", "3", (folder / "chars.log").string(), std::to_string(pid), name, password, "3"});
    }
    auto launcher = start_launcher(arguments);
    ASSERT_TRUE(launcher);
    if (c.by_signal) {
      wait_for_lines(folder / "chars.log", 3);
      launcher->signal(SIGTERM);
    }
    const auto status = launcher->wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << testing::describe_status(status) << launcher_output();
    if (WEXITSTATUS(*status) == 4) {
      ADD_FAILURE() << "no run without a runtime folder here (a mount namespace needs root)" << launcher_output();
      continue;
    }
    ASSERT_EQ(WEXITSTATUS(*status), 0) << launcher_output();
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), state);
    const auto login = testing::login_chars(name, password);
    const auto typed = testing::log_lines(folder / "chars.log");
    ASSERT_GE(typed.size(), 3u);
    ASSERT_LT(typed.size(), login.size());
    EXPECT_EQ(typed, std::vector<std::string>(login.begin(), login.begin() + typed.size()));
    EXPECT_FALSE(fs::exists(record_file()));
  }
}

// A pipe lies at the name the typing's record is written under before it is moved into place: the
// typing goes on without being held there, and the launcher, ending on a termination signal or as
// its window closes, ends within the bound with the keyboard put back.
TEST_F(KeyboardStates, APipeAtTheRecordsTemporaryNameHoldsNeitherTheTypingNorTheEnd) {
  const char* name = "H\u00e9\u00df \u00fc\u00f6";
  const char* password = "\u00e9t\u00e8-\u00e0";
  int index = 0;
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "window closed");
    const testing::KeyboardState state{0, true};
    ASSERT_TRUE(testing::set_keyboard("us", "", state));
    const auto before = testing::keymap_dump();
    const fs::path pipe = record_file().string() + ".new";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path folder = scratch / ("pipe-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    // Its typing stops for good before the fourth keystroke.
    std::vector<std::string> arguments = {"end-on-signal", std::to_string(pid), name, password, "3"};
    if (!by_signal) arguments = {"end-after", "3", (folder / "chars.log").string(), std::to_string(pid), name, password, "3"};
    auto launcher = start_launcher(arguments);
    ASSERT_TRUE(launcher);
    const auto typed = wait_for_lines(folder / "chars.log", 3);
    if (by_signal) launcher->signal(SIGTERM);
    const auto status = launcher->wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testing::describe_status(status) << launcher_output();
    const auto login = testing::login_chars(name, password);
    EXPECT_EQ(typed, std::vector<std::string>(login.begin(), login.begin() + 3));
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), state);
    EXPECT_FALSE(fs::exists(record_file()));
  }
}

// The command harness killed in the middle of a login on a Russian keyboard leaves spare keys
// holding characters. The next harness puts them back at its start, before the launch asks
// whether its login can be typed: the login needs most of the spare keys, and is typed.
TEST_F(KeyboardStates, TheNextHarnessPutsBackWhatAKilledTypingLeftBeforeItChecksTheLogin) {
  const testing::KeyboardState state{0, false};
  ASSERT_TRUE(testing::set_keyboard("ru", "", state));
  const auto before = testing::keymap_dump();
  // Eight characters the keyboard lacks and `a` for the select-all: five of the seven spare keys.
  {
    const fs::path folder = scratch / "killed";
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    auto launcher = start_launcher({"type", std::to_string(pid), "demohero", "Pass1", "3"});
    ASSERT_TRUE(launcher);
    ASSERT_EQ(wait_for_lines(folder / "chars.log", 3).size(), 3u) << launcher_output();
    launcher->signal(SIGKILL);
    const auto status = launcher->wait();
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << testing::describe_status(status) << launcher_output();
    ASSERT_NE(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{})
        << "the killed typing had changed no key";
  }
  // Seven characters neither the layout nor the killed typing's keys type, and `a` for the
  // select-all: four spare keys, more than the two the killed typing left free.
  const char* name = "quiz";
  const char* password = "fly7";
  const fs::path game = scratch / "client";
  testing::ClientFixture(game).client();
  fs::copy_file(testing::stand_in_game(), game / "Velmoran.exe", fs::copy_options::overwrite_existing);
  ::chmod((game / "Velmoran.exe").c_str(), 0755);
  testing::InvokeOptions options;
  options.data_dir = scratch / "data";
  const auto run = testing::run_invoke(
      {testing::call(1, "configure_game_directory", {{"gameDirectory", game.string()}}),
       testing::call(2, "launch_game",
                     {{"account", {{"username", name}, {"password", password}, {"savePassword", false}}}})},
      options);
  testing::StartedProcess started;
  if (const auto lines = wait_for_lines(game / "started.log", 1); !lines.empty()) {
    started.adopt(static_cast<std::uint32_t>(std::stoul(lines[0])));
  }
  EXPECT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump() << run.stderr_text;
  // Nothing to tell: the login will be typed.
  EXPECT_EQ(run.answer(2), (nlohmann::ordered_json{{"id", 2}, {"ok", nullptr}})) << run.stderr_text;
  EXPECT_EQ(testing::read_text(scratch / "data" / "saved-data.log").find("not typed"), std::string::npos);
  // Put back at the start, before the typing (which this harness, ending at once, never begins).
  EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
  EXPECT_EQ(testing::keyboard_state(), state);
  EXPECT_FALSE(fs::exists(record_file()));
}

// Every key below keycode 150 carries a symbol (a player's or a vendor's mapping), so there is
// no spare key: a login the layout holds is typed as ever, one that needs a spare key is not
// begun, and the launcher lives on either way.
TEST_F(KeyboardStates, WithNoSpareKeyLeftTheLauncherTypesWhatTheLayoutHolds) {
  struct Case {
    const char* name;
    const char* password;
    bool typed;
  };
  const Case cases[] = {
      {"demohero", "Pass-word_123!@#", true},
      {"H\u00e9ro", "pass", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::set_keyboard("us", "", {}));
    for (const int code : testing::keys_without_symbols(150)) testing::map_key(code, {XK_F35});
    ASSERT_EQ(testing::keys_without_symbols(150), std::vector<int>{});
    const auto before = testing::keymap_dump();
    const fs::path folder = scratch / ("no-spare-" + std::to_string(index++));
    testing::StartedProcess game;
    const std::uint32_t pid = start_game(folder, game);
    auto launcher = start_launcher({"type", std::to_string(pid), c.name, c.password, "-1"});
    ASSERT_TRUE(launcher);
    const auto status = launcher->wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << testing::describe_status(status) << launcher_output();
    if (c.typed) {
      EXPECT_EQ(WEXITSTATUS(*status), 0) << launcher_output();
      const auto expected = testing::login_chars(c.name, c.password);
      EXPECT_EQ(wait_for_lines(folder / "chars.log", expected.size()), expected);
    } else {
      EXPECT_EQ(WEXITSTATUS(*status), 10 + static_cast<int>(AutoLoginOutcome::Untypable)) << launcher_output();
      EXPECT_EQ(testing::log_lines(folder / "chars.log"), std::vector<std::string>{});
    }
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
  }
}

// Whatever lies under the record's name when the launcher starts, it starts: the entries a server
// cannot have (a key code below its lowest) are left out and the rest put back, and a record it
// cannot take (a pipe nobody writes to, a link to an endless device, a file longer than any
// record) is removed without being read or put back.
TEST_F(KeyboardStates, TheLauncherStartsPastWhateverTheRecordHolds) {
  ASSERT_TRUE(testing::set_keyboard("us", "", {}));
  const int key = testing::keys_without_symbols(150).front();
  char line[64];
  std::snprintf(line, sizeof line, "key %x 0 1 %x\n", key, XK_eacute);
  const std::string record = std::string("velmoran-typing 1\ngroup 0 0\nmods 0\n") + line;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
    bool put_back;
  };
  const std::vector<Case> cases = {
      {"a key code below the server's lowest",
       [&](const fs::path& at) { testing::write_text(at, record + "key 3 0 1 61\n"); }, true},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"a link to an endless device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, false},
      // Followed, the link would put back what a file elsewhere names.
      {"a link to a record",
       [&](const fs::path& at) {
         testing::write_text(scratch / "elsewhere.keys", record);
         fs::create_symlink(scratch / "elsewhere.keys", at);
       },
       false},
      {"longer than any record", [&](const fs::path& at) { testing::write_text(at, record + std::string(70000, ' ')); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key a killed typing gave é, and its record.
    testing::map_key(key, {XK_eacute});
    c.place(record_file());
    auto launcher = start_launcher({"put-back"});
    ASSERT_TRUE(launcher);
    const auto status = launcher->wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testing::describe_status(status) << launcher_output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(record_file())));
    EXPECT_EQ(testing::keys_without_symbols(150).front() == key, c.put_back);
    std::error_code ignored;
    fs::remove(record_file(), ignored);
    testing::map_key(key, {});
  }
}

// The player (or a program) sets another layout while the login is typed: typing stops before a
// key that would now type something else, and the put-back leaves the new layout's keys alone.
TEST_F(KeyboardStates, ALayoutSetWhileTypingIsLeftAsItIs) {
  ASSERT_TRUE(testing::set_keyboard("us", "", {}));
  const fs::path folder = scratch / "game";
  testing::StartedProcess game;
  const std::uint32_t pid = start_game(folder, game);
  std::string new_layout;
  const DesktopOpener opener = [&] {
    return testing::desktop_with_hook(platform::GameDesktop::open(), 3, [&](platform::WindowHandle) {
      ASSERT_TRUE(testing::set_keyboard("jp", "", {}));
      new_layout = testing::keymap_dump();
    });
  };
  // é, ß, ü, ö and è on spare keys, among them keycode 97, where jp has a key of its own.
  EXPECT_EQ(run_auto_login(pid, "H\u00e9\u00df \u00fc\u00f6", "\u00e8", quick_timing(), opener).outcome,
            AutoLoginOutcome::Untypable);
  ASSERT_FALSE(new_layout.empty());
  EXPECT_EQ(testing::keymap_changes(new_layout, testing::keymap_dump()), std::vector<std::string>{});
  const auto typed = testing::log_lines(folder / "chars.log");
  const auto login = testing::login_chars("H\u00e9\u00df \u00fc\u00f6", "\u00e8");
  ASSERT_LE(typed.size(), login.size());
  EXPECT_EQ(typed, std::vector<std::string>(login.begin(), login.begin() + typed.size()));
}

// Two launchers type at once, each into its own game: one waits for the other, and both logins
// arrive whole, the spare keys of one never used for the other's characters.
TEST_F(KeyboardStates, TwoTypingsAtOnceTakeTurns) {
  ASSERT_TRUE(testing::set_keyboard("us", "", {0, true}));
  const auto before = testing::keymap_dump();
  struct Launch {
    const char* name;
    const char* password;
    fs::path folder;
    testing::StartedProcess game;
    std::uint32_t pid = 0;
    AutoLoginOutcome outcome = AutoLoginOutcome::NoWindow;
  };
  Launch launches[2];
  launches[0].name = "H\u00e9\u00df";
  launches[0].password = "\u00fc\u00f6\u00e9";
  launches[1].name = "\u00e8\u00ea\u00eb";
  launches[1].password = "\u00e9-\u00f5";
  for (int i = 0; i < 2; ++i) {
    launches[i].folder = scratch / ("game-" + std::to_string(i));
    launches[i].pid = start_game(launches[i].folder, launches[i].game);
  }
  std::thread other([&] {
    Launch& l = launches[1];
    const auto expected = testing::login_chars(l.name, l.password);
    l.outcome = run_auto_login(l.pid, l.name, l.password, quick_timing(),
                               restoring_after(l.folder / "chars.log", expected.size())).outcome;
  });
  {
    Launch& l = launches[0];
    const auto expected = testing::login_chars(l.name, l.password);
    l.outcome = run_auto_login(l.pid, l.name, l.password, quick_timing(),
                               restoring_after(l.folder / "chars.log", expected.size())).outcome;
  }
  other.join();
  for (Launch& l : launches) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.outcome, AutoLoginOutcome::Typed);
    const auto expected = testing::login_chars(l.name, l.password);
    EXPECT_EQ(wait_for_lines(l.folder / "chars.log", expected.size()), expected);
  }
  EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
  EXPECT_EQ(testing::keyboard_state(), (testing::KeyboardState{0, true}));
}

}  // namespace
}  // namespace velmoran
