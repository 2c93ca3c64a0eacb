// Process entry on Windows: a GUI program without a console that reads no command line; the
// single-instance check, then the shell's start-up.
#include <windows.h>

#include "shell/launcher.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return velmoran::launcher_main(); }
