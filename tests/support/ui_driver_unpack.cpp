#include "ui_driver_unpack.h"

#include <commctrl.h>

namespace {

// A window that has gone, or a process that hangs, must not stall the driver.
bool send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // On failure *result keeps its old value, so callers must check the return value first.
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 2000, &answer))
    return false;
  *result = static_cast<LRESULT>(answer);
  return true;
}

// Empty both for a window without text and for one that did not answer.
std::wstring text_of(HWND window) {
  LRESULT n = 0;
  if (!send(window, WM_GETTEXTLENGTH, 0, 0, &n)) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  if (!send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &n)) return {};
  text.resize(static_cast<size_t>(n));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}


HWND child_of_class(HWND parent, const wchar_t* cls) {
  for (HWND child : descendants(parent))
    if (_wcsicmp(class_of(child).c_str(), cls) == 0) return child;
  return nullptr;
}

// -1 stands for no bar or no answer, which follow_unpack_window uses to discard a reading.
int progress_query(HWND window, UINT message, WPARAM wparam) {
  HWND bar = child_of_class(window, PROGRESS_CLASSW);
  LRESULT value = 0;
  if (bar == nullptr || !send(bar, message, wparam, 0, &value)) return -1;
  return static_cast<int>(value);
}

RECT client_rect_of(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  // A null source window means screen coordinates; the count of 2 converts both corners of the
  // RECT.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// Another window is noted but not answered, so it stays there for the caller's next wait.
FoundWindow wait_unpack_window(UiDriver& ui, DWORD timeout_ms) {
  FoundWindow w = ui.wait_window(timeout_ms);
  if (w.kind == WindowKind::kUnpackWindow) return w;
  if (w.kind == WindowKind::kMessageBox)
    ui.note("unexpected message: " + to_utf8(ui.read_message_box(w.hwnd).text));
  else
    ui.note(w.kind == WindowKind::kNone ? "no unpack window" : "unexpected window: " + to_utf8(w.caption));
  return {};
}

UnpackWindowView read_unpack_window(HWND window) {
  UnpackWindowView view;
  view.hwnd = window;
  view.title = text_of(window);
  GetWindowRect(window, &view.window_rect);
  RECT client;
  GetClientRect(window, &client);
  view.client = {client.right - client.left, client.bottom - client.top};
  view.style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  view.owner = GetWindow(window, GW_OWNER);
  view.label = unpack_label(window);
  view.position = unpack_position(window);
  // TRUE asks for the low limit, FALSE for the high one.
  view.range_low = progress_query(window, PBM_GETRANGE, TRUE);
  view.range_high = progress_query(window, PBM_GETRANGE, FALSE);
  for (HWND child : descendants(window)) {
    UnpackControl c;
    c.cls = class_of(child);
    c.text = text_of(child);
    c.id = GetDlgCtrlID(child);
    c.rect = client_rect_of(child, window);
    LRESULT font = 0;
    // The order matters: the control must have replied, with a font other than 0 (the system
    // font), before GetObjectW reads it, and the whole structure must be filled.
    c.has_font = send(child, WM_GETFONT, 0, 0, &font) && font != 0 &&
                 GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof c.font, &c.font) == sizeof c.font;
    view.controls.push_back(c);
  }
  return view;
}

std::wstring unpack_label(HWND window) {
  HWND label = child_of_class(window, L"Static");
  return label ? text_of(label) : std::wstring();
}

int unpack_position(HWND window) { return progress_query(window, PBM_GETPOS, 0); }

// Unlike UiDriver::press, this does not mark the window as answered, so wait_window can still
// return it while it is visible.
void press_unpack_cancel(UiDriver& ui, HWND window) {
  ui.note("unpack cancel");
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 2)));
}

// WM_CLOSE reaches the window directly; SC_CLOSE takes the title bar's way, which default handling
// turns into WM_CLOSE.
void close_unpack_window(UiDriver& ui, HWND window, CloseHow how) {
  ui.note("unpack close");
  if (how == CloseHow::kWmClose)
    PostMessageW(window, WM_CLOSE, 0, 0);
  else
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

std::vector<UnpackSample> follow_unpack_window(UiDriver& ui, HWND window, DWORD timeout_ms) {
  std::vector<UnpackSample> seen;
  DWORD start = GetTickCount();
  while (IsWindow(window) && GetTickCount() - start < timeout_ms) {
    // A failed unpack keeps its window, bar in the error state, until its error box is
    // answered: the window has nothing more to show.
    // (Wine's bar keeps no state: there Cancel greyed while no cancel is under way tells it.)
    HWND cancel = GetDlgItem(window, IDCANCEL);
    if (progress_query(window, PBM_GETSTATE, 0) == PBST_ERROR ||
        (cancel != nullptr && !IsWindowEnabled(cancel) && unpack_label(window) != L"Cancelling\u2026"))
      break;
    // The window sets the bar, then the label, in one message; reading the bar on both sides
    // of the label pairs them (a change in between shows as two different positions).
    int before = unpack_position(window);
    std::wstring label = unpack_label(window);
    int after = unpack_position(window);
    if (before < 0 || after < 0 || before != after) continue;
    if (!seen.empty() && seen.back().position == before && seen.back().label == label) continue;
    seen.push_back({before, label});
    ui.note("unpack " + std::to_string(before) + " " + to_utf8(label));
  }
  return seen;
}
