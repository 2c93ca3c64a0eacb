// The login typed into a Windows game that wine runs, drawing with Direct3D 9, OpenGL or GDI on
// its window: for the first two wine puts the picture into a child window on a second X
// connection of the game's process, and the pointer lies over it. Characters the keyboard lacks
// reach the game through spare keys, which wine turns into characters only with a table it
// builds from the keyboard mapping. The Windows build names the stand-in (VELMORAN_DRAWING_GAME)
// and the runner (VELMORAN_WINE) and runs this test; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "launch/auto_login.hpp"
#include "launch_desktop/desktop_support.hpp"
#include "launch_desktop/foreign_client.hpp"
#include "launch_desktop/keyboard_support.hpp"
#include "platform/program_start.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::wait_for_lines;

class WineGame : public testing::ScratchTest {
 protected:
  void SetUp() override {
    const char* game = std::getenv("VELMORAN_DRAWING_GAME");
    const char* wine = std::getenv("VELMORAN_WINE");
    if (game == nullptr || wine == nullptr) GTEST_SKIP() << "run by the Windows build, which builds the stand-in";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tests run on a virtual X server";
    game_program_ = game;
    wine_ = wine;
  }

  // Sets the case's keyboard (before the game starts: wine reads it then), starts the stand-in in
  // `folder` drawing with `drawing`, and types the case's login into it. The mappings are put back
  // once the game has been given every character: wine turns a key into a character only when the
  // game reads it. What arrives is the login, and the keyboard is as it was.
  void type_exactly(const testing::KeyboardCase& c, const char* drawing, const fs::path& folder) {
    ASSERT_TRUE(testing::set_keyboard(c));
    const auto before = testing::keymap_dump();
    fs::create_directories(folder);
    testing::PointerKept pointer;
    auto pid = platform::start_program({wine_, {game_program_.string(), drawing}, folder});
    ASSERT_TRUE(pid.has_value()) << "wine did not start";
    testing::StartedProcess game(*pid);
    ASSERT_EQ(wait_for_lines(folder / "drawing.log", 1).size(), 1u) << "the stand-in never drew";
    pointer.move_to_middle_of_screen();

    const auto expected = testing::login_chars(c.name, c.password);
    const fs::path chars = folder / "chars.log";
    const DesktopOpener opener = [&] {
      return testing::desktop_with_hook(platform::GameDesktop::open(), -1, {},
                                        [&] { wait_for_lines(chars, expected.size()); });
    };
    EXPECT_EQ(run_auto_login(*pid, c.name, c.password, testing::quick_timing(), opener).outcome, AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(chars, expected.size()), expected);
    EXPECT_EQ(testing::keymap_changes(before, testing::keymap_dump()), std::vector<std::string>{});
    EXPECT_EQ(testing::keyboard_state(), c.state);
  }

  fs::path game_program_;
  fs::path wine_;
};

// WM_CHAR as the stand-in logs it, one UTF-16 code unit a line in hexadecimal: Ctrl+A arrives
// as 1, Tab as 9.
std::vector<std::string> wm_chars(std::u16string_view name, std::u16string_view password) {
  std::vector<std::string> lines;
  const auto add = [&lines](unsigned unit) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", unit);
    lines.emplace_back(text);
  };
  add(1);
  for (char16_t unit : name) add(unit);
  add(9);
  for (char16_t unit : password) add(unit);
  return lines;
}

struct Login {
  const char* what;
  const char* name;
  const char* password;
  std::u16string_view name_units;
  std::u16string_view password_units;
};

const Login kLogins[] = {
    {"ascii", "Hero !", "p@ss", u"Hero !", u"p@ss"},
    {"latin-1", "H\u00e9\u00df \u00fc\u00d6", "p\u00e9-\u00df-\u00fc", u"H\u00e9\u00df \u00fc\u00d6",
     u"p\u00e9-\u00df-\u00fc"},
    {"cyrillic", "\u0416\u0436 \u0434", "\u0434-\u0416\u0436", u"\u0416\u0436 \u0434", u"\u0434-\u0416\u0436"},
    {"latin-1-and-cyrillic", "H\u00e9\u00df \u00fc\u0416\u0434", "p\u00e9-\u00df-\u00fc-\u0416\u0436",
     u"H\u00e9\u00df \u00fc\u0416\u0434", u"p\u00e9-\u00df-\u00fc-\u0416\u0436"},
};

TEST_F(WineGame, EveryCharacterOfTheLoginArrivesWhateverTheGameDrawsWith) {
  for (const char* drawing : {"direct3d", "opengl", "gdi"}) {
    for (const Login& login : kLogins) {
      SCOPED_TRACE(std::string(drawing) + " " + login.what);
      const fs::path folder = scratch / drawing / login.what;
      fs::create_directories(folder);
      testing::PointerKept pointer;
      const auto before = testing::keyboard_mapping();
      auto pid = platform::start_program({wine_, {game_program_.string(), drawing}, folder});
      ASSERT_TRUE(pid.has_value()) << "wine did not start";
      testing::StartedProcess game(*pid);
      // The window covers the screen; the pointer goes to its middle once it draws.
      ASSERT_EQ(wait_for_lines(folder / "drawing.log", 1).size(), 1u) << "the stand-in never drew";
      pointer.move_to_middle_of_screen();

      EXPECT_EQ(run_auto_login(*pid, login.name, login.password, testing::quick_timing()).outcome, AutoLoginOutcome::Typed);
      const auto expected = wm_chars(login.name_units, login.password_units);
      EXPECT_EQ(wait_for_lines(folder / "chars.log", expected.size()), expected);
      EXPECT_EQ(testing::keyboard_mapping(), before);
    }
  }
}

// The keyboard states of the table, each with a game started on it, the three ways of drawing
// taken in turn.
TEST_F(WineGame, EveryLoginArrivesExactlyInEveryKeyboardState) {
  const char* const drawings[] = {"direct3d", "opengl", "gdi"};
  int index = 0;
  for (const testing::KeyboardCase& c : testing::keyboard_cases()) {
    const char* drawing = drawings[index % 3];
    SCOPED_TRACE(testing::describe(c) + " " + drawing);
    type_exactly(c, drawing, scratch / ("case-" + std::to_string(index++)));
  }
  testing::set_keyboard("us", "", {});
}

// The account name and the password lie in different groups of the keyboard, and the game pauses
// once it has the select-all: wine then takes in every key that came meanwhile and turns each into
// its character with the group of the latest one. The login arrives exactly.
TEST_F(WineGame, ALoginOverTwoGroupsArrivesExactlyAtAGameThatReadsLate) {
  const char* greek_name = "\u03b7\u03c1\u03c9\u03b1\u03c2";
  const char* cyrillic_name = "\u0418\u0433\u0440\u043e\u043a-\u00e9";
  const char* greek_password = "\u03b7\u03c1\u03c9\u03b1\u03c21";
  const testing::KeyboardCase cases[] = {
      {"us,gr", "", {0, false}, greek_name, "pass1"},
      {"us,gr", "", {1, true}, greek_name, "pass1"},
      {"us,ru,gr", "", {0, false}, cyrillic_name, greek_password},
      {"us,ru,gr", "", {2, true}, cyrillic_name, greek_password},
      {"us,ru", "", {1, false}, "demohero", "\u043f\u0430\u0440\u043e\u043b\u044c"},
  };
  int index = 0;
  for (const testing::KeyboardCase& c : cases) {
    SCOPED_TRACE(testing::describe(c));
    const fs::path folder = scratch / ("late-" + std::to_string(index++));
    fs::create_directories(folder);
    testing::write_text(folder / "reads-late", "500");
    type_exactly(c, "gdi", folder);
  }
  testing::set_keyboard("us", "", {});
}

}  // namespace
}  // namespace velmoran
