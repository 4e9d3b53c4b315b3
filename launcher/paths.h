#pragma once
// The launcher's folder set and its one rule for joining wide paths (Windows only).
//
// g_paths is written once by the entry (launcher_dir, then compute_launcher_paths) before any
// other thread exists, and only read afterwards. Every field is wide text of at most 259
// units; empty means "no value". A non-empty portable_dir is the test for portable mode.
#ifdef _WIN32
#include <cstddef>

struct LauncherPaths {
  wchar_t launcher_dir[260];   // folder of TOLV-PC.exe, no trailing backslash
  wchar_t portable_dir[260];   // launcher_dir\portable in portable mode, else empty
  wchar_t games_dir[260];      // portable: portable\games; per-user: the user folder itself
  wchar_t settings_file[260];  // portable: portable\settings.cfg; per-user: user\settings
  wchar_t save_dir[260];       // engine save folder: portable\cache or user\save
  wchar_t logs_dir[260];       // portable\logs or user\logs
  wchar_t last_run_log[260];   // logs\last-run.log (portable) or user\last-run.log
  wchar_t saves_dir[260];      // portable\saves; empty in per-user mode
};

extern LauncherPaths g_paths;

constexpr size_t kPathUnits = 260;      // the folder set
constexpr size_t kGamePathUnits = 520;  // game folders and the paths below them

bool is_portable();

// base, then a backslash unless base already ends in '\\' or '/', then rest. Returns 0, or
// -1 with empty text when the result does not fit in cap units: a cut path could name
// another file, an empty one fails every file call instead.
int join_wide(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest);

// Fills g_paths from launcher_dir. Portable mode creates logs and saves and probes that
// the portable folder is writable. Returns 0, or 1 after the "can't be written" message.
int compute_launcher_paths();

// Sets launcher_dir from the process's own file name.
void find_launcher_dir();
#endif
