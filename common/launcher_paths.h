#pragma once
// The launcher's folder set and its joins of wide paths (Windows only). Every layer that
// places a file (the entry, the unpack, the launch) reads the set from here.
//
// g_paths is written once by the entry (launcher_dir, then compute_launcher_paths) before any
// other thread exists, and only read afterwards. Every field is wide text of at most 259
// units; empty means "no value". A non-empty portable_dir is the test for portable mode.
#ifdef _WIN32
#include <cstddef>

#include "common/limits.h"

struct LauncherPaths {
  wchar_t launcher_dir[kPathUnits];   // folder of TOLV-PC.exe, no trailing backslash
  wchar_t portable_dir[kPathUnits];   // launcher_dir\portable in portable mode, else empty
  wchar_t games_dir[kPathUnits];      // portable: portable\games; per-user: the user folder itself
  wchar_t settings_file[kPathUnits];  // portable: portable\settings.cfg; per-user: user\settings
  wchar_t save_dir[kPathUnits];       // engine save folder: portable\cache or user\save
  wchar_t logs_dir[kPathUnits];       // portable\logs or user\logs
  wchar_t last_run_log[kPathUnits];   // logs\last-run.log (portable) or user\last-run.log
  wchar_t saves_dir[kPathUnits];      // portable\saves; empty in per-user mode
};

extern LauncherPaths g_paths;

bool is_portable();

// The two joins: base, then a backslash unless base already ends in '\\' or '/', then rest.
//
// join_wide refuses: 0, or -1 with empty text when the result does not fit in cap units. A
// cut path could name another file; an empty one fails every file call instead.
int join_wide(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest);
// The names of the entries the launcher makes in the user folder, in either mode (the folder
// set's own, the settings file's temporary twin, the setup's folders); Windows takes them in
// any case, so they are compared as the file system does. A game unpacked under one of these
// names would mix its files with the launcher's.
bool is_launcher_entry_name(const wchar_t* name);

// join_wide_cut cuts the result to cap-1 units, for a listing whose entries are then tested
// one by one (a cut name names no image and is passed over).
void join_wide_cut(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest);
#endif
