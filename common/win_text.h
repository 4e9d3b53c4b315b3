#pragma once
// UTF-8 <-> UTF-16 at the Win32 edge (Windows builds only). A failed conversion yields empty
// text and -1; it is never reported by itself.
#ifdef _WIN32
#include <cstddef>

// cap in units / bytes, terminator included. Returns 0 on success; on failure (including a
// result that does not fit) the output is empty and -1 is returned.
int utf8_to_wide(const char* text, wchar_t* out, int cap);
int wide_to_utf8(const wchar_t* text, char* out, int cap);

// Wide counterpart of format_into: cut to cap-1 units, last unit forced to zero.
int format_wide(wchar_t* out, size_t cap, const wchar_t* format, ...);
void copy_wide(wchar_t* out, size_t cap, const wchar_t* text);
#endif
