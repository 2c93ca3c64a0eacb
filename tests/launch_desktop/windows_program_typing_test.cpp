// The Windows program's own typing, as a player on Windows gets it: the cross-built command
// harness runs under wine on the test's virtual X server, launch_game starts the Windows drawing
// stand-in as the client's Velmoran.exe, and the harness's auto-login finds its window, brings it
// forward and types with SendInput. What arrives is the stand-in's WM_CHAR log. Wine turns the
// virtual keys SendInput sends into characters with its own table of the X keyboard, read when a
// program starts, so the keyboard is set before the harness and the game start; a group or Caps
// Lock another program changes later is changed while the game shows its window, in the wait
// before the typing. The Windows build names the harness (VELMORAN_WINDOWS_INVOKE), the stand-in
// (VELMORAN_DRAWING_GAME) and the runner (VELMORAN_WINE) and runs this test; elsewhere it is
// skipped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "launch_desktop/desktop_support.hpp"
#include "launch_desktop/keyboard_support.hpp"
#include "support/client_fixture.hpp"

extern char** environ;

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::wait_for_lines;

// The path wine gives a folder of this system: its drive Z: is the root.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Waits for a started program's end within the hang bound; its exit code, or none when it was
// still running then (it is killed) or ended by a signal.
std::optional<int> wait_for_end(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + testing::hang_bound();
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "a program the test started did not end in time";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Runs a program of this system to its end.
std::optional<int> run_to_end(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return wait_for_end(pid);
}

// velmoran-invoke.exe under wine, with its call lines written while it runs: the auto-login
// thread lives only as long as the harness, which ends once its input is closed and every call
// is answered.
class WindowsHarness {
 public:
  WindowsHarness(const fs::path& wine, const fs::path& program, const fs::path& data_dir, const fs::path& io,
                 const std::vector<std::string>& extra_env)
      : out_(io / "out.jsonl"), err_(io / "err.txt") {
    std::vector<std::string> argv_text{wine.string(), program.string(), "--data-dir", windows_path(data_dir)};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (started != 0) {
      ::close(in[1]);
      ADD_FAILURE() << "wine did not start";
      return;
    }
    pid_ = pid;
    input_ = in[1];
  }
  ~WindowsHarness() {
    end_input();
    if (pid_) {
      ::kill(*pid_, SIGKILL);
      ::waitpid(*pid_, nullptr, 0);
    }
  }
  WindowsHarness(const WindowsHarness&) = delete;
  WindowsHarness& operator=(const WindowsHarness&) = delete;

  void send(const Json& call) {
    const std::string line = call.dump() + "\n";
    if (input_ < 0 || ::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "the harness did not take its input";
    }
  }

  // Closes the input and waits for the end; the exit code, none when it did not end by itself.
  std::optional<int> finish() {
    end_input();
    if (!pid_) return std::nullopt;
    const auto code = wait_for_end(*pid_);
    pid_.reset();
    return code;
  }

  // The answer line of a call, null when there is none.
  Json answer(int id) const {
    std::istringstream lines(testing::read_text(out_));
    for (std::string line; std::getline(lines, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("id") && parsed["id"] == id) return parsed;
    }
    return nullptr;
  }
  std::string errors() const { return testing::read_text(err_); }

 private:
  void end_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  fs::path out_;
  fs::path err_;
  std::optional<pid_t> pid_;
  int input_ = -1;
};

// The keys the game's window is given (WM_KEYDOWN) for a login whose characters are `chars`:
// Ctrl and then A for the select-all, or, where the layout has no key that gives its character,
// that character as Unicode input (VK_PACKET, e7); every character of the login as Unicode input;
// Tab as its key.
std::vector<std::string> login_keys(const std::vector<std::string>& chars, bool select_all_key) {
  std::vector<std::string> keys;
  for (const std::string& unit : chars) {
    if (unit == "1") {
      keys.insert(keys.end(), {"11", select_all_key ? "41" : "e7"});
    } else {
      keys.push_back(unit == "9" ? "9" : "e7");
    }
  }
  return keys;
}

struct TypingCase {
  testing::KeyboardCase keyboard;
  // What another program sets while the game shows its window, before the typing begins.
  std::optional<testing::KeyboardState> meanwhile;
};

// The Linux table's logins on its us, de, ru and us,ru keyboards, and beside them: a login of
// Latin-1 and Cyrillic, one beyond the Basic Multilingual Plane, a Greek keyboard (no Latin `a`
// either), and a group and Caps Lock changed in the wait.
std::vector<TypingCase> typing_cases() {
  std::vector<TypingCase> cases;
  for (const testing::KeyboardCase& c : testing::keyboard_cases()) {
    const std::string layouts = c.layouts;
    if (c.variant[0] == '\0' && (layouts == "us" || layouts == "de" || layouts == "ru" || layouts == "us,ru")) {
      cases.push_back({c, std::nullopt});
    }
  }
  static const char* const ascii_name = "demohero";
  static const char* const ascii_password = "Pass-word_123!@#";
  static const char* const mixed_name = "H\u00e9\u00df \u00fc\u0416\u0434";
  static const char* const mixed_password = "p\u00e9-\u00df-\u00fc-\u0416\u0436";
  static const char* const beyond_bmp = "p\U0001D11Es-\U0001F600";
  const TypingCase more[] = {
      {{"ru", "", {0, false}, mixed_name, mixed_password}, std::nullopt},
      {{"ru", "", {0, false}, ascii_name, ascii_password}, std::nullopt},
      {{"us,ru", "", {1, true}, mixed_name, beyond_bmp}, std::nullopt},
      {{"gr", "", {0, false}, mixed_name, ascii_password}, std::nullopt},
      {{"gr", "", {0, true}, ascii_name, mixed_password}, std::nullopt},
      {{"us,ru", "", {0, false}, ascii_name, mixed_password}, testing::KeyboardState{1, false}},
      {{"us", "", {0, false}, mixed_name, ascii_password}, testing::KeyboardState{0, true}},
      {{"ru", "", {0, true}, ascii_name, mixed_password}, testing::KeyboardState{0, false}},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  return cases;
}

class WineWindowsProgram : public testing::ScratchTest {
 protected:
  void SetUp() override {
    const char* invoke = std::getenv("VELMORAN_WINDOWS_INVOKE");
    const char* game = std::getenv("VELMORAN_DRAWING_GAME");
    const char* wine = std::getenv("VELMORAN_WINE");
    if (invoke == nullptr || game == nullptr || wine == nullptr) {
      GTEST_SKIP() << "run by the Windows build, which builds the harness and the stand-in";
    }
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tests run on a virtual X server";
    invoke_ = invoke;
    game_program_ = game;
    wine_ = wine;
    // A harness that ended early must fail its case, not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    end_wine_programs();
    testing::set_keyboard("us", "", {});
  }

  // The harness, the game and the rest of wine in this test's prefix end, so the next case's
  // programs read the keyboard afresh and no window of the last one is left in front.
  static void end_wine_programs() { run_to_end({"wineserver", "-k"}); }

  fs::path invoke_;
  fs::path game_program_;
  fs::path wine_;
};

TEST_F(WineWindowsProgram, TheLaunchTypesEveryLoginExactlyWithSelectAllFirstOnEveryKeyboard) {
  const char* const drawings[] = {"direct3d", "gdi"};
  int index = 0;
  for (const TypingCase& t : typing_cases()) {
    const testing::KeyboardCase& c = t.keyboard;
    const char* drawing = drawings[index % 2];
    SCOPED_TRACE(testing::describe(c) + " " + drawing +
                 (t.meanwhile ? " then group " + std::to_string(t.meanwhile->group + 1) +
                                    (t.meanwhile->caps_lock ? " caps" : " no caps")
                              : std::string()));
    ASSERT_TRUE(testing::set_keyboard(c.layouts, c.variant, c.state));
    const fs::path folder = scratch / ("case-" + std::to_string(index++));
    const fs::path game = folder / "game";
    testing::ClientFixture(game).client();
    fs::copy_file(game_program_, game / "Velmoran.exe", fs::copy_options::overwrite_existing);
    fs::create_directories(folder / "data");
    testing::PointerKept pointer;

    std::optional<int> ended;
    {
      WindowsHarness harness(wine_, invoke_, folder / "data", folder,
                             {std::string("VELMORAN_DRAWING_GAME_DRAWS=") + drawing});
      harness.send({{"id", 1}, {"command", "configure_game_directory"}, {"args", {{"gameDirectory", windows_path(game)}}}});
      harness.send({{"id", 2},
                    {"command", "launch_game"},
                    {"args",
                     {{"account", {{"username", c.name}, {"password", c.password}, {"savePassword", false}}},
                      {"operationId", "launch-" + std::to_string(index)}}}});
      // The window covers the screen; the pointer goes to its middle once it draws. The typing
      // begins five seconds after the window was found.
      ASSERT_EQ(wait_for_lines(game / "drawing.log", 1).size(), 1u) << "the stand-in never drew\n" << harness.errors();
      pointer.move_to_middle_of_screen();
      if (t.meanwhile) testing::set_keyboard_state(*t.meanwhile);

      const auto expected = testing::login_chars(c.name, c.password);
      EXPECT_EQ(wait_for_lines(game / "chars.log", expected.size()), expected);
      // Wine gives no key the virtual key A with Ctrl+A's character where the keyboard's only
      // layout has no Latin letters.
      const std::string layouts = c.layouts;
      const auto keys = login_keys(expected, layouts != "ru" && layouts != "gr");
      EXPECT_EQ(wait_for_lines(game / "keys.log", keys.size()), keys);
      ended = harness.finish();
      EXPECT_TRUE(harness.answer(1).contains("ok")) << harness.answer(1).dump();
      // The launch answers once the game runs, with nothing to tell: the login will be typed.
      EXPECT_EQ(harness.answer(2), (Json{{"id", 2}, {"ok", nullptr}})) << harness.errors();
    }
    EXPECT_EQ(ended, 0);
    // Nothing in the activity log says the login was not typed.
    EXPECT_EQ(testing::read_text(folder / "data" / "saved-data.log").find("not typed"), std::string::npos);
    end_wine_programs();
  }
}

}  // namespace
}  // namespace velmoran
