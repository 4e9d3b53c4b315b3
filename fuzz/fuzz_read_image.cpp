// The disc image reader and the sniffing on arbitrary image bytes.
#include <cstring>

#include "fuzz/fuzz_image_file.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_scratch_path("fuzz_read_image");
  write_fuzz_image(path, data, size);
  static uint8_t buffer[16384];
  char error[256];
  size_t got = 0;
  uint64_t full = 0;
  int r = read_image_file(path.c_str(), "default.xbe", buffer, sizeof buffer, &got, &full, error,
                          sizeof error);
  if (r < -1 || r > 1 || (r == -1) != (error[0] != '\0') || got > sizeof buffer) __builtin_trap();
  if (r == 0 && got != (full < sizeof buffer ? full : sizeof buffer)) __builtin_trap();
  read_image_file(path.c_str(), "media", nullptr, 0, &got, &full, error, sizeof error);
  char message[640];
  check_image_xbe(path.c_str(), message, sizeof message);
  return 0;
}
