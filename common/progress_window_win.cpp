#include "common/progress_window.h"

#include <commctrl.h>

#include "common/startup.h"
#include "common/window_dpi.h"

namespace {

constexpr DWORD kStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
const wchar_t kLayoutProperty[] = L"TOLV.ProgressLayout";

// The 100 % layout, in pixels: margins, the bar, the button and the gaps between them.
constexpr int kClientWidth = 420;
constexpr int kMargin = 16;
constexpr int kTopMargin = 14;
constexpr int kRowHeight = 20;  // at least, per row
constexpr int kRowGap = 8;
constexpr int kBarHeight = 20;
constexpr int kButtonGap = 16;
constexpr int kButtonWidth = 80;  // at least
constexpr int kButtonHeight = 26;  // at least
constexpr int kButtonPadding = 12;  // each side of its text, at least

// What the window needs to lay itself out again; lives from its creation to WM_NCDESTROY.
struct Layout {
  HWND rows[kMaxProgressRows];
  int lines[kMaxProgressRows];
  int row_count;
  HWND bar;
  HWND cancel;
  HFONT font;
  UINT dpi;
};

struct Placement {
  RECT rows[kMaxProgressRows];
  RECT bar;
  RECT cancel;
  SIZE client;
};

Layout* layout_of(HWND window) { return static_cast<Layout*>(GetPropW(window, kLayoutProperty)); }

SIZE text_extent(HDC dc, const wchar_t* text, int width) {
  RECT r = {0, 0, width, 0};
  DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

int window_text(HWND control, wchar_t* text, int cap) {
  text[0] = 0;
  return control != nullptr ? GetWindowTextW(control, text, cap) : 0;
}

// Where everything goes at dpi with font: rows as tall as their lines (or their text, when it
// wraps further), a button as wide as its text needs.
Placement place(const Layout& layout, HFONT font, UINT dpi) {
  Placement p = {};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  const int line = metrics.tmHeight + metrics.tmExternalLeading;
  const int margin = scale_to_dpi(kMargin, dpi);
  const int width = scale_to_dpi(kClientWidth, dpi);
  const int inner = width - 2 * margin;
  int y = scale_to_dpi(kTopMargin, dpi);
  wchar_t text[1024];
  for (int i = 0; i < layout.row_count; ++i) {
    int height = layout.lines[i] * line;
    window_text(layout.rows[i], text, 1024);
    SIZE need = text_extent(dc, text, inner);
    if (need.cy > height) height = need.cy;
    if (height < scale_to_dpi(kRowHeight, dpi)) height = scale_to_dpi(kRowHeight, dpi);
    p.rows[i] = RECT{margin, y, margin + inner, y + height};
    y += height + scale_to_dpi(kRowGap, dpi);
  }
  p.bar = RECT{margin, y, margin + inner, y + scale_to_dpi(kBarHeight, dpi)};
  y = p.bar.bottom + scale_to_dpi(kButtonGap, dpi);
  window_text(layout.cancel, text, 1024);
  SIZE label = {};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &label);
  int button_width = label.cx + 2 * scale_to_dpi(kButtonPadding, dpi);
  if (button_width < scale_to_dpi(kButtonWidth, dpi)) button_width = scale_to_dpi(kButtonWidth, dpi);
  int button_height = line + scale_to_dpi(10, dpi);
  if (button_height < scale_to_dpi(kButtonHeight, dpi)) button_height = scale_to_dpi(kButtonHeight, dpi);
  p.cancel = RECT{margin + inner - button_width, y, margin + inner, y + button_height};
  p.client = SIZE{width, p.cancel.bottom + margin};
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return p;
}

void move_to(HWND control, const RECT& r) {
  if (control != nullptr)
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void set_font(HWND control, HFONT font) {
  if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The controls at dpi: a new font, and every control moved. The client size that results.
SIZE apply_dpi(Layout* layout, UINT dpi) {
  HFONT font = create_message_font(dpi);
  for (int i = 0; i < layout->row_count; ++i) set_font(layout->rows[i], font);
  set_font(layout->cancel, font);
  if (layout->font != nullptr) DeleteObject(layout->font);
  layout->font = font;
  layout->dpi = dpi;
  Placement p = place(*layout, font, dpi);
  for (int i = 0; i < layout->row_count; ++i) move_to(layout->rows[i], p.rows[i]);
  move_to(layout->bar, p.bar);
  move_to(layout->cancel, p.cancel);
  return p.client;
}

SIZE frame_size(SIZE client, UINT dpi) {
  RECT r = {0, 0, client.cx, client.cy};
  adjust_window_rect_for_dpi(&r, kStyle, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

HWND create_child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

void register_class(const ProgressWindowSpec* spec) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = spec->proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = spec->class_name;
  RegisterClassW(&wc);  // already registered by an earlier window: that class serves
}

}  // namespace

void open_progress_window(const ProgressWindowSpec* spec, ProgressWindowParts* parts) {
  *parts = ProgressWindowParts{};
  ensure_common_controls();
  register_class(spec);
  // Made hidden at the primary monitor's scale, then sized and shown there.
  const POINT origin = {0, 0};
  const UINT dpi = monitor_dpi(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY));
  HWND window = CreateWindowExW(0, spec->class_name, L"TOLV-PC", kStyle & ~WS_VISIBLE, 0, 0,
                                scale_to_dpi(kClientWidth, dpi), scale_to_dpi(120, dpi), nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(spec->user));
  auto* layout = new Layout{};
  SetPropW(window, kLayoutProperty, layout);
  parts->window = window;
  layout->row_count = spec->row_count < kMaxProgressRows ? spec->row_count : kMaxProgressRows;
  for (int i = 0; i < layout->row_count; ++i) {
    layout->lines[i] = spec->rows[i].lines > 0 ? spec->rows[i].lines : 1;
    layout->rows[i] = parts->rows[i] = create_child(window, L"STATIC", spec->rows[i].text, SS_LEFT, 0);
  }
  layout->bar = parts->bar = create_child(window, PROGRESS_CLASSW, nullptr, 0, 0);
  layout->cancel = parts->cancel =
      create_child(window, L"BUTTON", L"Cancel", BS_PUSHBUTTON, kProgressCancelId);
  SendMessageW(parts->bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  // The window's own DPI, should Windows have put it elsewhere than asked.
  SIZE size = frame_size(apply_dpi(layout, window_dpi(window)), layout->dpi);
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, SW_SHOW);
}

SIZE progress_window_client_size(HWND window, UINT dpi) {
  Layout* layout = layout_of(window);
  if (layout == nullptr) return SIZE{0, 0};
  HFONT font = create_message_font(dpi);
  SIZE client = place(*layout, font, dpi).client;
  DeleteObject(font);
  return client;
}

bool progress_stop_message(HWND window, UINT message, WPARAM wparam, const ProgressStop& stop,
                           LRESULT* result) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
  } else if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wparam) == kProgressCancelId)) {
    if (stop.context != nullptr && stop.raise(stop.context)) {
      SetWindowTextW(stop.label, L"Cancelling\u2026");
      EnableWindow(GetDlgItem(window, kProgressCancelId), FALSE);
    }
  } else if (message != WM_COMMAND) {
    return false;
  }
  *result = 0;
  return true;
}

LRESULT CALLBACK progress_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDPISCALEDSIZE: {
      // The size the layout will take at the new DPI, so that the rectangle Windows then
      // suggests is the one the window ends up with.
      SIZE client = progress_window_client_size(window, static_cast<UINT>(wparam));
      if (client.cx == 0) break;
      *reinterpret_cast<SIZE*>(lparam) = frame_size(client, static_cast<UINT>(wparam));
      return TRUE;
    }
    case WM_DPICHANGED: {
      Layout* layout = layout_of(window);
      if (layout != nullptr) apply_dpi(layout, HIWORD(wparam));
      const RECT* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCDESTROY: {
      Layout* layout = static_cast<Layout*>(RemovePropW(window, kLayoutProperty));
      if (layout != nullptr) {
        if (layout->font != nullptr) DeleteObject(layout->font);
        delete layout;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump_progress_window() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void drop_progress_window(HWND window) {
  if (window == nullptr) return;
  DestroyWindow(window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}
