/*
 * Shows an ownerless message box, calling ensure_common_controls before it is made.
 */
#include "common/messages.h"

#include "common/startup_win32.h"

int show_message(UINT style, const wchar_t* text) {
  ensure_common_controls();
  return MessageBoxW(nullptr, text, L"TOLV-PC", style | MB_SETFOREGROUND);
}
