#pragma once
// The settings file's format: lines of key=value, matched by exact key bytes followed at once
// by '='. Portable (streams only); launcher/settings.cpp opens the files and moves them.
//
// A line is normally at most 2047 bytes, but a hand-edited line may be longer: it is kept and
// matched as one line, never split into two. Only its first bytes decide its key, so its tail
// can never pose as a line of another key.
#include <cstddef>
#include <cstdio>

// Scans in for lines of key; the last one wins. Its value, without the carriage returns and
// line feeds at the line's end, is copied into out cut to cap-1 bytes. Returns whether any
// line matched (out untouched otherwise). A null stream matches nothing.
bool scan_setting(FILE* in, const char* key, char* out, size_t cap);

// Copies in (may be null) to out leaving out every line of key, gives a last line without a
// line end a line feed, then appends "key=value\n". Returns false when a write failed.
bool copy_settings_with(FILE* in, FILE* out, const char* key, const char* value);
