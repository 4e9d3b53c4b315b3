#pragma once
// The SDL2 + Dear ImGui window as one of the setup's front ends (Windows only): which one
// runs is front_end_win.cpp's.
#include "setup/setup_types.h"
#include "setup_ui/setup_window_hooks.h"

// Why no window could be made: what failed in brief (for standard error), why in words (for
// the message boxes), and SDL's own text.
struct SetupWindowFailure {
  const char* what;
  const char* why;
  char error[512];
};

// Runs the setup in the window: 0 with its SetupOutcome in *outcome; -1 with SDL undone and
// why in *failure when no window or OpenGL context could be made.
int run_opengl_window(SetupRequest* request, const SetupWindowHooks* hooks, int* outcome,
                      SetupWindowFailure* failure);
