#pragma once
// Scaling for the DPI of a monitor or a window. The manifest makes the process aware of each
// monitor's own scale, so Windows draws our windows at their pixel size: what they lay out
// they must scale themselves. The per-monitor calls are taken at run time, so the exe still
// starts on a Windows that lacks them (the system's one DPI serves there).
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
