// The login typed into a Windows game that wine runs, drawing with Direct3D 9 or OpenGL on its
// window: wine puts the picture into a child window on a second X connection of the game's
// process, and the pointer lies over it. The Windows build names the stand-in (VELMORAN_DRAWING_GAME) and the runner
// (VELMORAN_WINE) and runs this test; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launch/auto_login.hpp"
#include "launch_desktop/desktop_support.hpp"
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

  fs::path game_program_;
  fs::path wine_;
};

// WM_CHAR as the stand-in logs it: Ctrl+A arrives as 1, Tab as 9.
const std::vector<std::string> kLoginChars = {
    "1",                                // select all
    "48", "65", "72", "6f", "20", "21",  // "Hero !"
    "9",                                // Tab
    "70", "40", "73", "73",             // "p@ss"
};

TEST_F(WineGame, TheWholeLoginArrivesWithThePointerOverTheDrawing) {
  for (const char* drawing : {"direct3d", "opengl"}) {
    SCOPED_TRACE(drawing);
    const fs::path folder = scratch / drawing;
    fs::create_directories(folder);
    testing::PointerKept pointer;
    auto pid = platform::start_program({wine_, {game_program_.string(), drawing}, folder});
    ASSERT_TRUE(pid.has_value()) << "wine did not start";
    testing::StartedProcess game(*pid);
    // The window covers the screen; the pointer goes to its middle once it draws.
    ASSERT_EQ(wait_for_lines(folder / "drawing.log", 1).size(), 1u) << "the stand-in never drew";
    pointer.move_to_middle_of_screen();

    AutoLoginTiming timing;
    timing.search_pause = std::chrono::milliseconds(20);
    timing.window_searches = static_cast<int>(testing::hang_bound() / timing.search_pause);
    timing.settle_wait = std::chrono::milliseconds(100);
    timing.front_wait = std::chrono::milliseconds(50);
    EXPECT_EQ(run_auto_login(*pid, "Hero !", "p@ss", timing), AutoLoginOutcome::Typed);
    EXPECT_EQ(wait_for_lines(folder / "chars.log", kLoginChars.size()), kLoginChars);
  }
}

}  // namespace
}  // namespace velmoran
