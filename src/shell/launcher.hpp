#pragma once
// The launcher process: one instance per user, then the window with the page until it closes.

namespace velmoran {

// The single-instance check, then the start-up. Returns 0 when another launcher already runs
// (after asking it to bring its window forward); otherwise the process ends inside, with 0 when
// the window closes and 101 when start-up fails.
int launcher_main();

}  // namespace velmoran
