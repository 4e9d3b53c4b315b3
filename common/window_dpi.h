#pragma once
// Scaling for the DPI of a monitor or a window. The manifest makes the process aware of each
// monitor's own scale, so Windows draws our windows at their pixel size: what they lay out
// they must scale themselves. The per-monitor calls are taken at run time, so the exe still
// starts on a Windows that lacks them (the system's one DPI serves there).

// A rectangle in screen pixels; and how far a window's frame (resize borders, title bar) reaches
// out of its client area on each side at the DPI it is drawn at.
struct ScreenRect {
  int x, y, width, height;
};
struct FrameInsets {
  int left, top, right, bottom;
};

// Where a window whose client area is base_width x base_height at 100 % goes on a monitor's
// work area at scale (1 at 100 %), its frame counted: the client area is the base size times
// the scale, made smaller with its shape kept until the whole frame fits, and the frame is
// centred in the work area. Returns the client area's rectangle.
ScreenRect dpi_fit(const ScreenRect& work, const FrameInsets& frame, int base_width,
                   int base_height, double scale);

// The frame round client moved (not resized) as little as it takes to lie within the work
// area, or against its top left corner when it is larger. Returns the client area's rectangle.
ScreenRect keep_frame_inside(const ScreenRect& work, const FrameInsets& frame,
                             const ScreenRect& client);

#ifdef _WIN32
#include <windows.h>

constexpr UINT kBaseDpi = 96;  // 100 %

// A length of the 100 % layout at dpi.
inline int scale_to_dpi(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), kBaseDpi); }

UINT system_dpi();
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND window);

// The system's message font (the one message boxes use) at dpi; the caller deletes it.
HFONT create_message_font(UINT dpi);

// AdjustWindowRectEx for the frame Windows draws at dpi.
void adjust_window_rect_for_dpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi);
#endif
