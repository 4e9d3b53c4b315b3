#pragma once
// UI driver for the unpack window (class "TOLVUnpack"), alongside ui_driver.h: read its
// layout, label and bar, press Cancel, press the close box, and follow it to its end.
//
//   FoundWindow w = wait_unpack_window(ui);
//   UnpackWindowView view = read_unpack_window(w.hwnd);
//   EXPECT_EQ(view.position, 0);
//   press_unpack_cancel(ui, w.hwnd);                 // or close_unpack_window(ui, w.hwnd, ...)
//   std::vector<UnpackSample> seen = follow_unpack_window(ui, w.hwnd);
//
// Everything goes through messages, so it works on a window of another process as well as
// on one of another thread of the same process.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "ui_driver.h"

struct UnpackControl {
  std::wstring cls;   // "Static", "msctls_progress32", "Button" (as the class was registered)
  std::wstring text;
  int id = 0;
  RECT rect = {};     // in the window's client pixels
  LOGFONTW font = {};     // its font (WM_GETFONT), readable in the process that made it
  bool has_font = false;
};

struct UnpackWindowView {
  HWND hwnd = nullptr;
  std::wstring title;
  RECT window_rect = {};  // screen pixels
  SIZE client = {};
  DWORD style = 0;
  HWND owner = nullptr;
  std::wstring label;
  int position = -1;                   // PBM_GETPOS; -1 when unreadable
  int range_low = -1, range_high = -1;
  std::vector<UnpackControl> controls;  // in window order
};

// The next window of the process when it is the unpack window (else records what came, as
// UiDriver::answer does, and gives an empty FoundWindow).
FoundWindow wait_unpack_window(UiDriver& ui, DWORD timeout_ms = 15000);

UnpackWindowView read_unpack_window(HWND window);
std::wstring unpack_label(HWND window);  // empty when the window is gone
int unpack_position(HWND window);        // -1 when the window is gone

// Posts a click of Cancel (WM_COMMAND with id 2); records "unpack cancel".
void press_unpack_cancel(UiDriver& ui, HWND window);

enum class CloseHow { kWmClose, kSysCommand };
// The title bar's close box: WM_CLOSE, or the system menu's SC_CLOSE that Alt+F4 and the box
// itself send. Records "unpack close".
void close_unpack_window(UiDriver& ui, HWND window, CloseHow how);

struct UnpackSample {
  int position = -1;
  std::wstring label;
};

// Reads the bar and the label over and over until the window goes away, its bar shows a
// failure (the window stays while its error box is up) or the timeout comes,
// keeping each state that differs from the one before; every sample pairs a label with the
// bar position it was read with. Records "unpack <position> <label>" per sample.
std::vector<UnpackSample> follow_unpack_window(UiDriver& ui, HWND window, DWORD timeout_ms = 60000);
#endif
