#pragma once
// The settings file of g_paths (settings.cfg in portable mode, settings per user). Keys and
// values are UTF-8; every failure is silent (a file that can't be read is a missing key).
#ifdef _WIN32
#include <cstddef>

// The last line of key wins; its value is cut to cap-1 bytes. Returns whether a line matched.
bool read_setting(const char* key, char* out, size_t cap);

// Replaces every line of key by one "key=value" line at the end, through a temporary file of
// this process ("<settings file>.<process id>.tmp") and a replacing move that waits out a
// scanner holding the file. Returns whether the file was replaced.
bool write_setting(const char* key, const char* value);

// Removes what writers that were stopped half-way left beside the settings file (their
// temporary files). Only while no other writer can run: at start, under the one-launcher lock.
void remove_settings_leftovers();
#endif
