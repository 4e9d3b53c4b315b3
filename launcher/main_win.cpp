// The GUI entry the MinGW start-up code calls with -municode; everything happens in
// launcher_main, whose result becomes the process's exit code.
#include "launcher/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  return launcher_main(instance, previous, command_line, show);
}
