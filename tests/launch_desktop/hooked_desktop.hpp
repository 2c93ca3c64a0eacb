#pragma once
// The real desktop with a test's hooks around its keystrokes: a way to change the keyboard, take
// the focus or stop for good at an exact point of a typing, whatever the machine's speed.
#include <functional>
#include <memory>

#include "platform/game_window.hpp"

namespace velmoran::testing {

enum class KeyHook { Before, After };

// A desktop that runs `at_key` once, right before the keystroke numbered `key` (from 0) is tried
// (or right after it went out, with KeyHook::After), `before_restore` before the typing's
// mappings are put back (a test waits there for the game to have read its keys).
std::unique_ptr<platform::GameDesktop> desktop_with_hook(std::unique_ptr<platform::GameDesktop> desktop, int key,
                                                         std::function<void(platform::WindowHandle)> at_key,
                                                         std::function<void()> before_restore = {},
                                                         KeyHook when = KeyHook::Before);

}  // namespace velmoran::testing
