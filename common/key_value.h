#pragma once
// Small key=value text files (the engine stamp, the kit's expected digest, the identity record).
// Portable.
#include <cstddef>

// The value of key in a key=value file: lines end at LF, trailing CRs go, a line of 8191 bytes
// or more is skipped, "key=" must begin the line (case and blanks count), the last such line
// wins. out (when size is not 0) is emptied first and gets the value cut to size-1 bytes.
// True when at least one line held the key.
bool read_key_value(const char* path, const char* key, char* out, size_t size);
// The same search through text in memory.
bool parse_key_value(const char* data, size_t length, const char* key, char* out, size_t size);
