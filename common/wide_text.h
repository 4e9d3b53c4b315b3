#pragma once
// UTF-8 <-> UTF-16 at the Win32 edge (Windows builds only). A failed conversion yields empty
// text and -1; it is never reported by itself.
#ifdef _WIN32
#include <cstddef>

#include "common/long_path.h"

// cap in units / bytes, terminator included. Returns 0 on success; on failure (including a
// result that does not fit) the output is empty and -1 is returned.
int utf8_to_wide(const char* text, wchar_t* out, int cap);
int wide_to_utf8(const wchar_t* text, char* out, int cap);

// Wide counterpart of format_into: cut to cap-1 units, last unit forced to zero.
int format_wide(wchar_t* out, size_t cap, const wchar_t* format, ...);
void copy_wide(wchar_t* out, size_t cap, const wchar_t* text);

// Windows' own words for a system error number (FormatMessageW), without the final full stop
// and line break; empty when the system has none.
void windows_error_text(unsigned long error, wchar_t* out, size_t cap);

// Wide buffers for file paths from UTF-8 of at most 4095 bytes: room for the long form's
// prefix ("\\?\UNC\" for the leading "\\").
constexpr int kWidePathUnits = 4104;

// Every wide path for a file call goes through one of these two: the long form of
// common/long_path.h, so that a deep path works whatever the 260-unit setting. A relative
// path is first made absolute with GetFullPathNameW against the current folder, which is
// what Win32 would do with it at the call. 0, or -1 with out empty (no path, a failed
// conversion, or a result that does not fit). path and out must not overlap.
int long_path_wide(const wchar_t* path, wchar_t* out, int cap);
int widen_path(const char* path, wchar_t* out, int cap);

// The program and the current folder for CreateProcessW (process_path_form in
// common/long_path.h), a relative path made absolute first. A path the system would not take
// in its ordinary form (process_path_fits) gets its short (8.3) form when the volume has one
// that fits; else a program keeps the long form, and a current folder is refused: never hand
// CreateProcessW a current folder it would refuse or copy past its buffer. 0, or -1 with out
// empty (also for a current folder too long in every form).
int process_path_wide(const wchar_t* path, wchar_t* out, int cap, ProcessPathRole role);

// For the wide paths the launcher joins itself (game folders and below, at most 519 units):
// the long form in out, returned; the path as it is when it has none (it does not fit, or
// does not convert), so the call fails or works as it always did.
constexpr int kLongGamePathUnits = 528;  // 519 units, "\\?\UNC\" in place of "\\", terminator
const wchar_t* long_game_path(const wchar_t* path, wchar_t* out);
#endif
