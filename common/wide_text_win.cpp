#ifdef _WIN32
#include "common/wide_text.h"

#include <windows.h>

#include "common/long_path.h"

#include <cstdarg>
#include <cwchar>

int utf8_to_wide(const char* text, wchar_t* out, int cap) {
  if (out == nullptr || cap <= 0) return -1;
  out[0] = 0;
  if (text == nullptr) return -1;
  if (text[0] == '\0') return 0;
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, cap);
  if (n <= 0) {
    out[0] = 0;
    return -1;
  }
  out[cap - 1] = 0;
  return 0;
}

int wide_to_utf8(const wchar_t* text, char* out, int cap) {
  if (out == nullptr || cap <= 0) return -1;
  out[0] = '\0';
  if (text == nullptr) return -1;
  if (text[0] == 0) return 0;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, cap, nullptr, nullptr);
  if (n <= 0) {
    out[0] = '\0';
    return -1;
  }
  out[cap - 1] = '\0';
  return 0;
}

int format_wide(wchar_t* out, size_t cap, const wchar_t* format, ...) {
  if (out == nullptr || cap == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(out, cap, format, args);
  va_end(args);
  out[cap - 1] = 0;
  if (n < 0 || static_cast<size_t>(n) >= cap) return static_cast<int>(wcslen(out));
  return n;
}

void copy_wide(wchar_t* out, size_t cap, const wchar_t* text) {
  if (out == nullptr || cap == 0) return;
  size_t n = text ? wcsnlen(text, cap - 1) : 0;
  wmemcpy(out, text ? text : L"", n);
  out[n] = 0;
}

// One of the two forms, a relative path first made absolute against the current folder.
template <class Form>
static int absolute_form(const wchar_t* path, wchar_t* out, int cap, Form form) {
  if (out == nullptr || cap <= 0) return -1;
  out[0] = 0;
  if (path == nullptr || path[0] == 0) return -1;
  int result = form(path, out, static_cast<size_t>(cap));
  if (result != kLongPathRelative) return result == kLongPathDone ? 0 : -1;
  wchar_t full[kWidePathUnits];
  DWORD n = GetFullPathNameW(path, kWidePathUnits, full, nullptr);
  if (n == 0 || n >= static_cast<DWORD>(kWidePathUnits)) {
    out[0] = 0;
    return -1;
  }
  return form(full, out, static_cast<size_t>(cap)) == kLongPathFailed ? -1 : 0;
}

int long_path_wide(const wchar_t* path, wchar_t* out, int cap) {
  return absolute_form(path, out, cap, [](const wchar_t* p, wchar_t* o, size_t c) {
    return long_path_form(p, o, c);
  });
}

// The short (8.3) form of an absolute path in its ordinary form, when the volume keeps short
// names; false when it has none or it does not fit.
static bool short_form(const wchar_t* path, wchar_t* out, int cap) {
  wchar_t long_form[kWidePathUnits], found[kWidePathUnits];
  if (long_path_wide(path, long_form, kWidePathUnits) != 0) return false;
  DWORD n = GetShortPathNameW(long_form, found, kWidePathUnits);
  if (n == 0 || n >= static_cast<DWORD>(kWidePathUnits)) return false;
  return ordinary_path_form(found, out, static_cast<size_t>(cap)) == kLongPathDone;
}

int process_path_wide(const wchar_t* path, wchar_t* out, int cap, ProcessPathRole role) {
  int result = absolute_form(path, out, cap, [role](const wchar_t* p, wchar_t* o, size_t c) {
    return process_path_form(p, o, c, role);
  });
  if (result != 0 || process_path_fits(out, role)) return result;
  // Too long for the system in its ordinary form: the short form names the same file.
  wchar_t shorter[kWidePathUnits];
  if (short_form(out, shorter, kWidePathUnits) && process_path_fits(shorter, role) &&
      wcslen(shorter) < static_cast<size_t>(cap)) {
    copy_wide(out, static_cast<size_t>(cap), shorter);
    return 0;
  }
  if (role == kProcessProgram) return 0;  // the long form, which starts where nothing else does
  out[0] = 0;
  return -1;
}

const wchar_t* long_game_path(const wchar_t* path, wchar_t* out) {
  return long_path_wide(path, out, kLongGamePathUnits) == 0 ? out : path;
}

// Strict here: bytes that are not UTF-8 would all become U+FFFD, and two different names
// would open the same file.
int widen_path(const char* path, wchar_t* out, int cap) {
  if (out == nullptr || cap <= 0) return -1;
  out[0] = 0;
  if (path == nullptr || path[0] == '\0') return -1;
  wchar_t wide[kWidePathUnits];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kWidePathUnits) <= 0)
    return -1;
  return long_path_wide(wide, out, cap);
}

void windows_error_text(unsigned long error, wchar_t* out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  out[0] = 0;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, out, static_cast<DWORD>(cap), nullptr);
  if (n == 0 || n >= cap) n = 0;
  while (n > 0 && (out[n - 1] == L'\r' || out[n - 1] == L'\n' || out[n - 1] == L' ' ||
                   out[n - 1] == L'.'))
    --n;
  out[n] = 0;
}
#endif
