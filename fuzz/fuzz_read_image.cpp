// The disc image reader and the sniffing on arbitrary image bytes, read from memory.
#include <cstring>

#include "fuzz/fuzz_image_file.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzImage image{data, size};
  const ImageSource source = fuzz_image_source(&image);
  static uint8_t buffer[16384];
  char error[256];
  size_t got = 0;
  uint64_t full = 0;
  ImageFault fault = kImageFine;
  int r = read_disc_image_file(&source, "default.xbe", buffer, sizeof buffer, &got, &full, &fault,
                               error, sizeof error);
  // error starts uninitialised, so the reader must terminate it on every outcome: empty for 0 and
  // 1, filled for -1.
  if (r < -1 || r > 1 || (r == -1) != (error[0] != '\0') || got > sizeof buffer) __builtin_trap();
  if ((r == -1) != (fault != kImageFine)) __builtin_trap();
  // A 20000-byte file must give 16384 in got, a 100-byte one 100.
  if (r == 0 && got != (full < sizeof buffer ? full : sizeof buffer)) __builtin_trap();
  // A null buffer of size 0 and a null fault must be accepted too; no result is checked, so only a
  // crash or a sanitizer report counts here.
  read_disc_image_file(&source, "media", nullptr, 0, &got, &full, nullptr, error, sizeof error);
  char message[640];
  int verdict = check_disc_image_xbe(&source, message, sizeof message);
  if (verdict != 0 && verdict != 2 && verdict != 3 && verdict != 4) __builtin_trap();
  return 0;
}
