// Key=value files of any content: read_key_value must stay within its buffers, and the value
// it finds must be a line's tail without line ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/stamp.h"

namespace {
std::string g_path = "/tmp/tolv-fuzz-key-value-" + std::to_string(getpid());
void remove_file() { remove(g_path.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = atexit(remove_file) == 0;
  (void)registered;
  const std::string& path = g_path;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  for (const char* key : {"engine_sha256", "tools", "accepted", ""}) {
    for (size_t cap : {size_t{1}, size_t{16}, size_t{128}, size_t{256}}) {
      char* out = static_cast<char*>(malloc(cap));  // exact size, so ASan sees any overrun
      bool found = read_key_value(path.c_str(), key, out, cap);
      size_t n = strnlen(out, cap);
      if (n == cap) abort();
      if (!found && n != 0) abort();
      if (memchr(out, '\n', n) != nullptr) abort();
      free(out);
    }
  }
  return 0;
}
