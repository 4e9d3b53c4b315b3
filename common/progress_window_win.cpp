#include "common/progress_window.h"

#include <commctrl.h>
#include <shobjidl.h>

#include "common/startup.h"
#include "common/window_dpi.h"

namespace {

constexpr DWORD kStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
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
constexpr int kNoteGap = 8;  // between the note and Cancel

// What the window needs to lay itself out again; lives from its creation to WM_NCDESTROY.
struct Layout {
  HWND rows[kMaxProgressRows];
  int lines[kMaxProgressRows];
  int row_count;
  HWND bar;
  HWND cancel;
  HWND note;
  HFONT font;
  UINT dpi;
  ULONGLONG opened_ms;
  bool stopping;   // the owner's cancel is up
  bool asking;     // the stop question is on screen
  bool end_due;    // the work ended while it was: the window goes after it
  bool end_failed;
  ITaskbarList3* taskbar;  // null where the system has none
  int percent;
  bool failed;
};

struct Placement {
  RECT rows[kMaxProgressRows];
  RECT bar;
  RECT cancel;
  RECT note;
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
  p.note = RECT{margin, y, p.cancel.left - scale_to_dpi(kNoteGap, dpi), y + button_height};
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
  set_font(layout->note, font);
  if (layout->font != nullptr) DeleteObject(layout->font);
  layout->font = font;
  layout->dpi = dpi;
  Placement p = place(*layout, font, dpi);
  for (int i = 0; i < layout->row_count; ++i) move_to(layout->rows[i], p.rows[i]);
  move_to(layout->bar, p.bar);
  move_to(layout->cancel, p.cancel);
  move_to(layout->note, p.note);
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

// The taskbar button's progress, where the system offers one; quietly none elsewhere (Wine).
ITaskbarList3* open_taskbar() {
  ensure_com();
  ITaskbarList3* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&taskbar))))
    return nullptr;
  if (FAILED(taskbar->HrInit())) {
    taskbar->Release();
    return nullptr;
  }
  return taskbar;
}

void show_on_taskbar(HWND window, const Layout& layout) {
  if (layout.taskbar == nullptr) return;
  layout.taskbar->SetProgressState(window, layout.failed ? TBPF_ERROR : TBPF_NORMAL);
  layout.taskbar->SetProgressValue(window, static_cast<ULONGLONG>(layout.percent), 100);
}

// Sent by the shell once the window's taskbar button exists (again after the shell restarts):
// what was set before that is shown now.
UINT taskbar_button_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void focus_cancel(const Layout& layout) {
  if (layout.cancel != nullptr && IsWindowEnabled(layout.cancel)) SetFocus(layout.cancel);
}

// The stop question, owned by the window so that the window waits behind it. Yes or not.
bool ask_to_stop(HWND window, Layout* layout, const wchar_t* question) {
  layout->asking = true;
  const int answer = MessageBoxW(window, question, L"TOLV-PC",
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  layout->asking = false;
  return answer == IDYES;
}

BOOL CALLBACK withdraw_question(HWND box, LPARAM owner) {
  wchar_t cls[16];
  if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
      GetClassNameW(box, cls, 16) > 0 && lstrcmpW(cls, L"#32770") == 0)
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  return TRUE;
}

// Until the question is gone: the end may come while the box is still on its way.
constexpr UINT_PTR kWithdrawTimer = 0x544F;
constexpr UINT kWithdrawMs = 50;

void CALLBACK withdraw_until_gone(HWND window, UINT, UINT_PTR id, DWORD) {
  Layout* layout = layout_of(window);
  if (layout == nullptr || !layout->asking) {
    KillTimer(window, id);
    return;
  }
  EnumThreadWindows(GetCurrentThreadId(), withdraw_question, reinterpret_cast<LPARAM>(window));
}

void end_now(HWND window, Layout* layout, bool failed) {
  if (!failed || layout == nullptr) {
    DestroyWindow(window);
    return;
  }
  layout->failed = true;
  layout->stopping = true;  // over: a close meanwhile has nothing to stop or ask about
  show_on_taskbar(window, *layout);
  SendMessageW(layout->bar, PBM_SETSTATE, PBST_ERROR, 0);
  EnableWindow(layout->cancel, FALSE);
  PostQuitMessage(0);
}

// Whether a stop asked for now goes ahead: not while one is on its way or being asked about,
// and past the first seconds only after a Yes. The work may end behind the question: then the
// window ends as it would have, and nothing is stopped.
bool stop_goes_ahead(HWND window, Layout* layout, const ProgressStop& stop) {
  if (stop.context == nullptr) return false;
  if (layout == nullptr) return true;
  if (layout->stopping || layout->asking) return false;
  if (stop.question == nullptr || GetTickCount64() - layout->opened_ms < kProgressAskAfterMs) return true;
  const bool yes = ask_to_stop(window, layout, stop.question);
  if (layout->end_due) {
    end_now(window, layout, layout->end_failed);  // layout is gone unless it failed
    return false;
  }
  if (!yes) focus_cancel(*layout);
  return yes;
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
  layout->cancel = parts->cancel = create_child(window, L"BUTTON", L"Cancel",
                                                BS_DEFPUSHBUTTON | WS_TABSTOP, kProgressCancelId);
  if (spec->note)
    layout->note = parts->note = create_child(
        window, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOPREFIX, 0);
  SendMessageW(parts->bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  layout->opened_ms = GetTickCount64();
  layout->taskbar = open_taskbar();
  // The window's own DPI, should Windows have put it elsewhere than asked.
  SIZE size = frame_size(apply_dpi(layout, window_dpi(window)), layout->dpi);
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, SW_SHOW);
  focus_cancel(*layout);
  show_on_taskbar(window, *layout);
}

void set_progress(HWND window, int percent) {
  Layout* layout = layout_of(window);
  if (layout == nullptr) return;
  SendMessageW(layout->bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  if (percent == layout->percent) return;
  layout->percent = percent;
  show_on_taskbar(window, *layout);
}

void end_progress_window(HWND window, bool failed) {
  Layout* layout = layout_of(window);
  if (layout != nullptr && layout->asking) {
    layout->end_due = true;
    layout->end_failed = failed;
    withdraw_until_gone(window, WM_TIMER, kWithdrawTimer, 0);
    SetTimer(window, kWithdrawTimer, kWithdrawMs, withdraw_until_gone);
    return;
  }
  end_now(window, layout, failed);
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
    Layout* layout = layout_of(window);
    if (stop_goes_ahead(window, layout, stop) && stop.raise(stop.context)) {
      if (layout != nullptr) layout->stopping = true;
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
  if (message == taskbar_button_message() && message != 0) {
    if (Layout* layout = layout_of(window)) show_on_taskbar(window, *layout);
    return 0;
  }
  switch (message) {
    case DM_GETDEFID:  // Enter presses Cancel, wherever the focus is
      return MAKELRESULT(kProgressCancelId, DC_HASDEFID);
    case WM_ACTIVATE: {  // back from elsewhere (or from the question): the keys reach Cancel
      const LRESULT done = DefWindowProcW(window, message, wparam, lparam);
      Layout* layout = layout_of(window);
      if (LOWORD(wparam) != WA_INACTIVE && layout != nullptr) focus_cancel(*layout);
      return done;
    }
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
        if (layout->taskbar != nullptr) layout->taskbar->Release();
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
    // A dialog's keys for the progress windows: Escape and Enter as Cancel, Tab round it.
    HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && layout_of(root) != nullptr && IsDialogMessageW(root, &msg)) continue;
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
