#pragma once
// The form of a path that Windows file calls take past 260 units. Portable (no <windows.h>):
// the rules are pure text work, so they are tested natively too; the Win32 wrapper that
// every wide file path goes through is long_path_wide / widen_path in common/win_text.h.
//
// An absolute path gets the long form, normalised the way Win32 would normalise the short
// one (the long form skips that normalisation, so it has to happen here):
//   - '/' becomes '\\', runs of separators collapse, "." segments go, ".." removes the
//     segment before it but never the root (the drive, or \\server\share);
//   - a segment that goes on to another one loses one trailing '.'; the last segment loses
//     all trailing dots and spaces unless the path ends in a separator (which is kept, once);
//   - "C:\\..." becomes "\\\\?\\C:\\...", "\\\\server\\share\\..." becomes
//     "\\\\?\\UNC\\server\\share\\...".
// Left as they are: paths already in a device or long form (\\?\, \\.\, \??\), a UNC path
// without a share, and a path whose last segment is a DOS device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9 and COM/LPT with a superscript 1-3, with or without an extension): Win32
// maps those to the device, the long form would make a file of that name.
// Relative paths ("dir\\x", "C:x", "\\x", "") are copied unchanged: only the caller can
// resolve them against the current folder.
#include <cstddef>

enum LongPathResult {
  kLongPathFailed = -1,   // does not fit in cap (out is empty)
  kLongPathDone = 0,      // out holds the long form, or the path as it must stay
  kLongPathRelative = 1,  // out holds the relative path unchanged
};

// UTF-8 (or any ASCII-compatible encoding) and wide text; cap in units, terminator included.
// out must not overlap path. A null path is an empty relative one.
int long_path_form(const char* path, char* out, size_t cap);
int long_path_form(const wchar_t* path, wchar_t* out, size_t cap);

// The forms CreateProcessW gets for the program it starts and for that program's current
// folder. A program started by its long form runs, but it sees its own path with the prefix
// (and so do the tools it starts), which some runtimes mishandle; a current folder in the long
// form breaks programs that build paths from it. So both are given in the ordinary form,
// normalised as above; only a program whose ordinary form is 260 units or more, which would
// not start at all, keeps the long form. A current folder stays ordinary at any length here;
// whether the system takes it is process_path_fits, and the Win32 wrapper (process_path_wide
// in common/wide_text.h) turns one that does not into its short form or refuses it.
// Relative paths are copied unchanged (kLongPathRelative), as by long_path_form.
enum ProcessPathRole { kProcessProgram, kProcessCurrentFolder };
int process_path_form(const char* path, char* out, size_t cap, ProcessPathRole role);
int process_path_form(const wchar_t* path, wchar_t* out, size_t cap, ProcessPathRole role);

// Whether CreateProcessW takes an ordinary path in that role: a program below 260 units; a
// current folder below 260 units with the backslash the system puts at its end (so 258 units
// without one). The system keeps the new process's current folder in a buffer of 260 units:
// Windows refuses a longer one (error 123), and Wine copies it past that buffer over
// the strings behind it, so the program starts in another folder.
bool process_path_fits(const char* ordinary, ProcessPathRole role);
bool process_path_fits(const wchar_t* ordinary, ProcessPathRole role);

// The ordinary form of a long one, as the user knows the path: "\\?\C:\x" becomes "C:\x",
// "\\?\UNC\server\share\x" (UNC in any case) becomes "\\server\share\x". Any other text (an
// ordinary path, a device form \\.\ or \??\, the long form of a volume name) has no other
// form and is copied unchanged. kLongPathDone, or kLongPathFailed (out empty) when it does not
// fit in cap. out may be path itself; a null path is an empty one.
int ordinary_path_form(const char* path, char* out, size_t cap);
int ordinary_path_form(const wchar_t* path, wchar_t* out, size_t cap);

// Where the root of a long form ends: 6 after "\\?\C:", the end of the share after
// "\\?\UNC\server\share" (the share may be empty); 0 for any other text, a share-less
// "\\?\UNC\server" too.
size_t long_path_root_length(const char* path);
size_t long_path_root_length(const wchar_t* path);
