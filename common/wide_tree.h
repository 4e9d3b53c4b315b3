#pragma once
// Removing a folder tree the launcher made itself (a half-made save copy, a half-unpacked
// disc image), by wide path (Windows only).
#ifdef _WIN32

// Removes path and everything below it. Read-only files and folders are made writable first;
// a linked folder (a symbolic link, junction or mount point) is unlinked, never entered. Failures are not reported:
// the caller checks what is left when it matters. 0 when nothing is left at path, else -1.
int remove_wide_tree(const wchar_t* path);
#endif
