#pragma once
// X reports the errors of every connection through one handler for the whole process. The
// connections of the auto-login take theirs as part of their answers (a window that closed while
// it was looked at), every other connection's errors go to the handler that was there before
// (the window shell's).
#include <X11/Xlib.h>

namespace velmoran::platform::keys {

// From now on the errors of `display` are the auto-login's own.
void own_x_errors_of(Display* display);
// Before `display` is closed.
void release_x_errors_of(Display* display);

}  // namespace velmoran::platform::keys
