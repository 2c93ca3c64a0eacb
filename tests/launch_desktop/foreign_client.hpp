#pragma once
// Another program on the player's desktop that tries to get the login typed for the game: an X
// client of its own (its own connection to the test's display) that counts every key it is
// given. Each attack is one of the ways a program of the same user can put itself between the
// launcher's keys and the game; whatever an attack changed is undone when the client ends.
#include <cstdint>
#include <functional>
#include <memory>

#include "launch_desktop/hooked_desktop.hpp"
#include "platform/game_window.hpp"

namespace velmoran::testing {

class ForeignClient {
 public:
  ForeignClient();
  ~ForeignClient();
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  bool connected() const;

  // A window of its own that names the game's process in _NET_WM_PID, at the bottom of the
  // stack, where a search by that property finds it first.
  void claim_process(std::uint32_t process_id);
  // A window made inside the game's window, given the keyboard focus.
  void focus_child_of(platform::WindowHandle game);
  // A window made inside the game's window, with the pointer moved into it: keys for a focused
  // window go to the window under the pointer when that lies inside it.
  void point_into_child_of(platform::WindowHandle game);
  // An XInput 2 grab of the device synthesized keys come from.
  void grab_synthetic_keyboard();

  // Every key press this client has been given so far.
  std::size_t keys_received();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmoran::testing
