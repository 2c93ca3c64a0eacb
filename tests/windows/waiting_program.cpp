// The tests' stand-in for a running game on Windows: a program that waits ten minutes, far past
// any test's steps on a loaded machine, unless it is ended sooner.
#include <windows.h>

int main() {
  ::Sleep(600000);
  return 0;
}
