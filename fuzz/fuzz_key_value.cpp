// Key=value text of any content, read from memory: the search must stay within its buffers,
// and the value it finds must be a line's tail without line ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "setup/stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (const char* key : {"engine_sha256", "tools", "accepted", ""}) {
    for (size_t cap : {size_t{1}, size_t{16}, size_t{128}, size_t{256}}) {
      char* out = static_cast<char*>(malloc(cap));  // exact size, so ASan sees any overrun
      bool found = parse_key_value(text, size, key, out, cap);
      size_t n = strnlen(out, cap);
      if (n == cap) abort();
      if (!found && n != 0) abort();
      if (memchr(out, '\n', n) != nullptr) abort();
      free(out);
    }
  }
  return 0;
}
