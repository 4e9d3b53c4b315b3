#include "common/messages.h"

#include <cwchar>
#include <cwctype>

#include "common/startup.h"
#include "common/wide_text.h"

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

// caption with an access key: "&" before its first letter, or, when that letter is taken by
// the other button (taken, 0 for none), before its first other letter.
const wchar_t* with_access_key(const wchar_t* caption, wchar_t taken, wchar_t* out, size_t cap) {
  if (caption == nullptr || wcschr(caption, L'&') != nullptr) return caption;
  size_t at = 0;
  while (caption[at] != 0 && (caption[at] == L' ' || (taken != 0 && towupper(caption[at]) == towupper(taken))))
    ++at;
  if (caption[at] == 0) at = 0;
  format_wide(out, cap, L"%.*ls&%ls", static_cast<int>(at), caption, caption + at);
  return out;
}

wchar_t access_key_of(const wchar_t* caption) {
  const wchar_t* amp = caption != nullptr ? wcschr(caption, L'&') : nullptr;
  return amp != nullptr ? amp[1] : 0;
}

}  // namespace

int show_message_captioned(UINT style, const wchar_t* text, const wchar_t* first,
                           const wchar_t* second) {
  ensure_common_controls();
  // A caption set by hand loses the box's own access keys (&Yes, &No): each gets one again.
  wchar_t first_keyed[80], second_keyed[80];
  g_first_caption = with_access_key(first, 0, first_keyed, 80);
  g_second_caption = with_access_key(second, access_key_of(g_first_caption), second_keyed, 80);
  g_caption_hook = SetWindowsHookExW(WH_CBT, caption_hook, nullptr, GetCurrentThreadId());
  int answer = MessageBoxW(nullptr, text, L"TOLV-PC", style | MB_SETFOREGROUND);
  if (g_caption_hook != nullptr) UnhookWindowsHookEx(g_caption_hook);
  g_caption_hook = nullptr;
  g_first_caption = g_second_caption = nullptr;
  return answer;
}
