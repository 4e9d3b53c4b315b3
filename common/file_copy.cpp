/*
 * Streams source into dest, opening dest only once source has opened, so a missing source never
 * truncates an existing dest.
 */
#include "common/file_copy.h"

#include <cstdio>

#include "common/fs.h"

int copy_in_pieces(const char* source, const char* dest, unsigned char* buffer, size_t size) {
  FILE* in = open_utf8(source, "rb");
  FILE* out = in ? open_utf8(dest, "wb") : nullptr;
  bool ok = in != nullptr && out != nullptr;
  while (ok) {
    size_t n = fread(buffer, 1, size, in);
    if (n == 0) break;
    if (fwrite(buffer, 1, n, out) != n) ok = false;
  }
  if (ok && ferror(in)) ok = false;
  if (in) fclose(in);
  // Closing writes out what stdio still buffers, so a full disk may show only here.
  if (out && fclose(out) != 0) ok = false;
  return ok ? 0 : -1;
}
