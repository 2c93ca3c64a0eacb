// Process entry: single-instance check, then the shell's start-up.
#include "shell/launcher.hpp"

int main() { return velmoran::launcher_main(); }
