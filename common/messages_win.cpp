#include "common/messages.h"

#include "common/startup.h"

int show_message(UINT style, const wchar_t* text) {
  ensure_common_controls();
  return MessageBoxW(nullptr, text, L"TOLV-PC", style | MB_SETFOREGROUND);
}

namespace {

// The captions for the box being made; main thread only, like every message box.
const wchar_t* g_first_caption;
const wchar_t* g_second_caption;
HHOOK g_caption_hook;

// The box's buttons get their captions when it is activated, before it is first shown.
LRESULT CALLBACK caption_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wparam);
    if (g_first_caption != nullptr) {
      SetDlgItemTextW(box, IDOK, g_first_caption);
      SetDlgItemTextW(box, IDYES, g_first_caption);
    }
    if (g_second_caption != nullptr) SetDlgItemTextW(box, IDNO, g_second_caption);
    UnhookWindowsHookEx(g_caption_hook);
    g_caption_hook = nullptr;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

int show_message_captioned(UINT style, const wchar_t* text, const wchar_t* first,
                           const wchar_t* second) {
  ensure_common_controls();
  g_first_caption = first;
  g_second_caption = second;
  g_caption_hook = SetWindowsHookExW(WH_CBT, caption_hook, nullptr, GetCurrentThreadId());
  int answer = MessageBoxW(nullptr, text, L"TOLV-PC", style | MB_SETFOREGROUND);
  if (g_caption_hook != nullptr) UnhookWindowsHookEx(g_caption_hook);
  g_caption_hook = nullptr;
  g_first_caption = g_second_caption = nullptr;
  return answer;
}
