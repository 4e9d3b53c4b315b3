#pragma once
// A small plain window of rows of text, a progress bar and a Cancel button, as the unpack
// window and the setup without OpenGL show it. It is laid out for the DPI of its monitor in
// the system's message font, and again when Windows moves it to a monitor of another scale.
// The owner's window procedure handles its own messages and passes every other one to
// progress_window_proc.
#ifdef _WIN32
#include <windows.h>

constexpr int kProgressCancelId = 2;
constexpr int kMaxProgressRows = 3;

struct ProgressRow {
  const wchar_t* text;  // the first text
  int lines;            // lines of room kept for the texts it will show
};

struct ProgressWindowSpec {
  const wchar_t* class_name;
  WNDPROC proc;
  void* user;  // the window's GWLP_USERDATA, set before the controls are made
  ProgressRow rows[kMaxProgressRows];
  int row_count;
};

struct ProgressWindowParts {
  HWND window;  // null when it could not be made
  HWND rows[kMaxProgressRows];
  HWND bar;
  HWND cancel;
};

// Registers the class (once; a later call finds it there), makes the window centred on the
// primary screen, "TOLV-PC", WS_CAPTION | WS_SYSMENU, visible, no owner, with its controls and
// the bar's range 0 to 100.
void open_progress_window(const ProgressWindowSpec* spec, ProgressWindowParts* parts);

// The layout's own messages (a DPI change, the window's end); DefWindowProcW for the rest.
LRESULT CALLBACK progress_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// What a progress window does when its user asks it to stop. raise raises the owner's cancel
// flag and says whether this call raised it (false: it was up already); label shows
// "Cancelling…" then. A null context is an owner not attached yet: nothing to stop.
struct ProgressStop {
  bool (*raise)(void* context);
  void* context;
  HWND label;
};

// The messages every stoppable progress window answers alike: the close box, Alt+F4 and Cancel
// ask to stop (once: "Cancelling…", Cancel greyed; the window goes only when its owner
// destroys it), and its end posts the quit its pump waits for. True, with *result, when
// message was one of them.
bool progress_stop_message(HWND window, UINT message, WPARAM wparam, const ProgressStop& stop,
                           LRESULT* result);

// The client size the window takes at dpi (for tests and the DPI change).
SIZE progress_window_client_size(HWND window, UINT dpi);

// Pumps the thread's messages until a WM_QUIT, the one the owner posts when its progress
// window is destroyed; the quit is taken, so that it can't close a later message box at once.
void pump_progress_window();

// Destroys a progress window whose pump never ran, and takes the quit its destruction posts,
// for the same reason. Nothing for a null window.
void drop_progress_window(HWND window);
#endif
