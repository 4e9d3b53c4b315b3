#pragma once
// Filling the folder set (common/launcher_paths.h) at start: portable or per-user mode
// (Windows only).
#ifdef _WIN32

// Sets launcher_dir from the process's own file name; false after a message when that name
// is 260 units or more (the folder set is built from 259-unit paths).
bool find_launcher_dir();

// Fills g_paths from launcher_dir. With make_folders, per-user mode creates the user folder,
// and portable mode creates logs and saves and probes that the portable folder is writable;
// without (a start that only shows --version), nothing is made. Returns 0, or 1 after the
// "can't be written" message.
int compute_launcher_paths(bool make_folders);

#endif
