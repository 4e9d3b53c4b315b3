#pragma once
// A small plain window of rows of text, a progress bar and a Cancel button, as the unpack
// window and the setup without OpenGL show it. It is laid out for the DPI of its monitor in
// the system's message font, and again when Windows moves it to a monitor of another scale.
// The owner's window procedure handles its own messages and passes every other one to
// progress_window_proc; its pump is pump_progress_window, which gives the window a dialog's
// keys: Cancel has the focus and is the default button, so Escape, Enter and Space press it.
// The bar's percent shows on the taskbar button too (where the system has one).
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
  bool note = false;  // a line left of Cancel (the size done and the time left)
};

struct ProgressWindowParts {
  HWND window;  // null when it could not be made
  HWND rows[kMaxProgressRows];
  HWND bar;
  HWND cancel;
  HWND note;  // null unless asked for
};

// Registers the class (once; a later call finds it there), makes the window centred on the
// primary screen, "TOLV-PC", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, visible, no owner,
// with its controls and the bar's range 0 to 100, Cancel focused.
void open_progress_window(const ProgressWindowSpec* spec, ProgressWindowParts* parts);

// The layout's own messages (a DPI change, the window's end); DefWindowProcW for the rest.
LRESULT CALLBACK progress_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The bar and the taskbar button at percent (0 to 100).
void set_progress(HWND window, int percent);

// What a progress window does when its user asks it to stop. raise raises the owner's cancel
// flag and says whether this call raised it (false: it was up already); label shows
// "Cancelling…" then. A null context is an owner not attached yet: nothing to stop. With a
// question, a stop once the window has been up kProgressAskAfterMs asks it first (Yes, No;
// No the default): work of a few seconds is stopped at once, more is not thrown away by a
// stray key.
struct ProgressStop {
  bool (*raise)(void* context);
  void* context;
  HWND label;
  const wchar_t* question = nullptr;  // never asks
};
constexpr ULONGLONG kProgressAskAfterMs = 2000;

// The messages every stoppable progress window answers alike: the close box, Alt+F4, Escape
// and Cancel ask to stop (once: "Cancelling…", Cancel greyed; the window goes only when its
// owner ends it), and its end posts the quit its pump waits for. True, with *result, when
// message was one of them.
bool progress_stop_message(HWND window, UINT message, WPARAM wparam, const ProgressStop& stop,
                           LRESULT* result);

// The owner's work is over: the window goes (its destruction posts the pump's quit). While
// the stop question is up, the question is withdrawn first and the window goes after it, as
// there is nothing left to stop. failed: the window stays, the bar and taskbar button in their
// error state, and only the pump's quit is posted; its owner shows why, then drops it.
void end_progress_window(HWND window, bool failed);

// The client size the window takes at dpi (for tests and the DPI change).
SIZE progress_window_client_size(HWND window, UINT dpi);

// Pumps the thread's messages until a WM_QUIT, the one the owner posts when its progress
// window is destroyed; the quit is taken, so that it can't close a later message box at once.
void pump_progress_window();

// Destroys a progress window whose pump never ran, and takes the quit its destruction posts,
// for the same reason. Nothing for a null window.
void drop_progress_window(HWND window);
#endif
