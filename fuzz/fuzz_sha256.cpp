// The two block functions must agree on every input, fed in any pieces. Inputs are cut to
// 512 bytes: eight blocks reach every way a piece (1 to 131 bytes, up to three blocks) can
// meet a block, and longer ones only cost.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!sha256_extensions_available()) return 0;
  if (size > 512) size = 512;
  Sha256 a, b;
  sha256_init(&a, kSha256Portable);
  sha256_init(&b, kSha256Extensions);
  sha256_update(&a, data, size);
  // The other side in pieces whose sizes come from the data itself.
  size_t at = 0;
  while (at < size) {
    size_t piece = 1 + data[at] % 131;
    if (piece > size - at) piece = size - at;
    sha256_update(&b, data + at, piece);
    at += piece;
  }
  char x[65], y[65];
  sha256_final_text(&a, x);
  sha256_final_text(&b, y);
  if (strcmp(x, y) != 0) abort();
  return 0;
}
