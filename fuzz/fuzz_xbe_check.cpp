// The build check and the layout printer on arbitrary default.xbe bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gamefiles/game_check.h"
#include "gamefiles/xbe_fields.h"
#include "gamefiles/xbe_layout.h"

// Input is cut to kXbeHeadMax, and the layout printer runs only on bytes that is_xbe_head accepts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kXbeHeadMax) size = kXbeHeadMax;
  char message[512];
  int verdict = check_xbe_build(data, size, message, sizeof message);
  if (verdict != 0 && verdict != 3) __builtin_trap();
  // A verdict of 0 must leave the message empty, and a 3 must bring one that ends inside its 512
  // bytes.
  if (strlen(message) >= sizeof message || (verdict == 0) != (message[0] == '\0')) __builtin_trap();
  if (is_xbe_head(data, size)) {
    static char text[8192];
    format_xbe_layout(data, size, text, sizeof text);
  }
  return 0;
}
