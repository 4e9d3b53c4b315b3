#pragma once
// Test and benchmark seam of the setup window: the same window and frame loop, with a hook at
// each turn of the loop and after each frame drawn (to steer the mouse, push events, close or
// resize the window, and read what was drawn) and, optionally, another pipeline in place of
// run_setup. The loop draws only when something shown changes; a hook's input counts as input.
#include "setup_ui/setup_screens.h"
#include "setup/setup_types.h"

struct SetupWindowButton {
  const char* label;
  float x0, y0, x1, y1;  // in window pixels
};

// What the last frame drew.
struct SetupWindowFrame {
  int frame;  // counted from 0
  SetupScreen screen;
  int width, height;  // drawable size
  float ui_scale;
  float font_size;  // the current font size F
  float font_pixels;  // the size the font atlas was made at
  bool has_ellipsis;  // the font draws "…" (the cancelling status)
  float frame_padding_y;
  float window_rounding;
  bool gl3;  // the OpenGL 3 back end draws (else the OpenGL 2 one on a 2.1 context)
  double progress;  // the bar's value on the building screen
  char status[512];  // the status text under the bar on the building screen
  char detail[128];  // the time left under the status, once known
  int button_count;
  SetupWindowButton buttons[2];
  int focused;  // the button drawn as chosen (what Enter, Space and A press), -1 for none
};

// What a hook asks of the next frame.
struct SetupWindowInput {
  bool mouse;  // use mouse_x, mouse_y, mouse_down instead of the system's mouse
  float mouse_x, mouse_y;
  bool mouse_down;
  bool close;  // a close request goes through the window's event queue
  int resize_width, resize_height;  // non-zero: resize the window
  bool redraw;  // draw this turn even when nothing shown has changed
};

struct SetupWindowHooks {
  void* context;
  // Called at the start of each turn of the loop with the last frame drawn (frame -1 before the
  // first). A turn draws a frame when the input asks for one or anything shown has changed.
  void (*before_frame)(void* context, const SetupWindowFrame* last, SetupWindowInput* input);
  // Called after drawing, before the swap, with the OpenGL context current.
  void (*after_draw)(void* context, const SetupWindowFrame* frame);
  // Runs on the worker thread instead of run_setup when set.
  int (*pipeline)(SetupJob* job);
  // Longest wait for events on a screen with nothing moving, in ms (0: the window's own).
  int idle_wait_ms;
  // The scale of a display (1 at 100 %) in place of the system's, when set.
  float (*display_scale)(void* context, int display);
  // Called in place of showing the log in its folder (Open the log), when set.
  void (*open_log)(void* context, const char* log_path);
  // Says, in place of the system, whether a screen reader runs or high contrast is on (the
  // setup then asks in the system's own dialogs), when set.
  bool (*assistive_display)(void* context);
};

int run_setup_window_with(SetupRequest* request, const SetupWindowHooks* hooks);
