#pragma once
// The launcher's entry: command line, setup gate, game folder, build check, saves, engine.
#ifdef _WIN32
#include <windows.h>

#include "common/limits.h"

// What the command line asks for; local to the entry.
struct LaunchOptions {
  wchar_t game_path[kGamePathUnits];  // empty when the command line names none; the last one wins
  bool choose;         // --choose
  bool fullscreen;     // --fullscreen
  bool path_too_long;  // the last path argument did not fit: never used cut
};

// Reads arguments 1..argc-1. Returns -1 to go on, or the exit code to end with (--version
// answered: 0; a bad --scale: 1 after its message).
int read_command_line(int argc, wchar_t** argv, LaunchOptions* options);

// The wWinMain-style entry. The four arguments are not used: the process command line is
// read with GetCommandLineW. Returns the launcher's exit code: 0, 1, or the engine's own.
int WINAPI launcher_main(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show);
#endif
