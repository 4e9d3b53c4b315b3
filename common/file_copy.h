#pragma once
// Copies a file in 64 KiB pieces through the caller's buffer. Portable (common/fs.h).
#include <cstddef>

// 0 when dest holds all of source; -1 when either can't be opened, a read fails, a write
// comes out short, or closing dest fails. A failed read is never taken for the end of the
// file: a cut copy of a default.xbe would be built from as if it were whole.
int copy_in_pieces(const char* source, const char* dest, unsigned char* buffer, size_t size);
