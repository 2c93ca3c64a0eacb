// The tests' stand-in for a running game on Windows: a program that waits a minute, unless it
// is ended sooner.
#include <windows.h>

int main() {
  ::Sleep(60000);
  return 0;
}
