// The pax extended header's record reader on arbitrary header data: it must stay inside the
// data (the input buffer is exactly its size) and leave a terminated name within its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "targz/targz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char name[4096];
  memset(name, 'x', sizeof name);
  if (read_pax_path(reinterpret_cast<const char*>(data), size, name, sizeof name)) {
    if (memchr(name, 0, sizeof name) == nullptr) abort();
  }
  return 0;
}
