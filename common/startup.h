#pragma once
// What the launcher needs from Windows, taken only when it is needed, so that a start that
// goes straight to the engine loads as little as the least launcher would: COM and the common
// controls start before the first thing that needs them (under Wine the common controls bring
// up the window system's driver), and the start itself keeps off the shell and user32/gdi32
// (whose loading alone costs tens of milliseconds under Wine). Main thread only, like
// everything that shows UI.
#ifdef _WIN32
#include <cstddef>

// The single-threaded apartment (COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), once:
// before the folder picker, the shell's copy of saves, opening Explorer.
void ensure_com();

// The common controls' progress class (ICC_PROGRESS_CLASS), once: before a message box or
// the unpack window.
void ensure_common_controls();

// At the end of the entry: leaves the apartment when ensure_com entered it, nothing else.
void release_ui();

// CommandLineToArgvW, taken from shcore.dll (which holds it since Windows 8, and which the
// shell's export forwards to) so that the shell and its user32/gdi32 stay unloaded; from
// shell32.dll where shcore lacks it. Free the result with LocalFree. Null on failure.
wchar_t** split_command_line(const wchar_t* line, int* argc);

// Creates the folder and every missing folder above it, as SHCreateDirectoryExW does, also past
// 260 units. 0 when it is a folder afterwards, else -1.
int make_folder_tree(const wchar_t* path);
#endif
