#include "common/window_dpi.h"

#include <shellscalingapi.h>

namespace {

typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);
typedef UINT(WINAPI* GetDpiForSystemFn)();
typedef HRESULT(WINAPI* GetDpiForMonitorFn)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
typedef BOOL(WINAPI* SystemParametersInfoForDpiFn)(UINT, UINT, void*, UINT, UINT);
typedef BOOL(WINAPI* AdjustWindowRectExForDpiFn)(RECT*, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn look_up(HMODULE module, const char* name) {
  FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

// Windows 10 1607 and 8.1: looked up once, null where the system lacks them.
struct DpiCalls {
  bool loaded;
  GetDpiForWindowFn for_window;
  GetDpiForSystemFn for_system;
  GetDpiForMonitorFn for_monitor;
  SystemParametersInfoForDpiFn parameters;
  AdjustWindowRectExForDpiFn adjust;
};

const DpiCalls& calls() {
  static DpiCalls c;
  if (!c.loaded) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    c.for_window = look_up<GetDpiForWindowFn>(user, "GetDpiForWindow");
    c.for_system = look_up<GetDpiForSystemFn>(user, "GetDpiForSystem");
    c.parameters = look_up<SystemParametersInfoForDpiFn>(user, "SystemParametersInfoForDpi");
    c.adjust = look_up<AdjustWindowRectExForDpiFn>(user, "AdjustWindowRectExForDpi");
    c.for_monitor = look_up<GetDpiForMonitorFn>(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor");
    c.loaded = true;
  }
  return c;
}

}  // namespace

UINT system_dpi() {
  if (calls().for_system != nullptr) return calls().for_system();
  HDC screen = GetDC(nullptr);
  int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor != nullptr && calls().for_monitor != nullptr &&
      SUCCEEDED(calls().for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && y > 0)
    return y;
  return system_dpi();
}

UINT window_dpi(HWND window) {
  UINT dpi = calls().for_window != nullptr ? calls().for_window(window) : 0;
  return dpi > 0 ? dpi : monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

HFONT create_message_font(UINT dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (calls().parameters != nullptr &&
      calls().parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  // The older call gives the font for the system's DPI.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system_dpi()));
    return CreateFontIndirectW(&font);
  }
  LOGFONTW font = {};
  font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

void adjust_window_rect_for_dpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi) {
  if (calls().adjust != nullptr && calls().adjust(rect, style, FALSE, ex_style, dpi)) return;
  AdjustWindowRectEx(rect, style, FALSE, ex_style);
}
