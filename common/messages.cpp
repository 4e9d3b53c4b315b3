#include "common/messages.h"

int show_message(UINT style, const wchar_t* text) {
  return MessageBoxW(nullptr, text, L"TOLV-PC", style | MB_SETFOREGROUND);
}
