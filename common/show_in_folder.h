#pragma once
// Shows a file in its folder in Explorer, the file selected, as the launcher does for a log the
// player is asked to look at (Windows only).
#ifdef _WIN32

// path: UTF-8. A file that isn't there (a log that couldn't be opened) opens its folder
// instead. Nothing is reported: Explorer says itself what it can't show.
void show_in_folder(const char* path);
#endif
