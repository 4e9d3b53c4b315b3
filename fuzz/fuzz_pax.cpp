// The pax extended header's record reader on arbitrary header data: it must stay inside the
// data (the input buffer is exactly its size), leave a terminated name within its buffer, and
// read a "size=" record as a number or as no number, never both.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "targz/targz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char name[4096];
  memset(name, 'x', sizeof name);
  PaxValues values;
  read_pax_values(reinterpret_cast<const char*>(data), size, name, sizeof name, &values);
  if (values.has_path && memchr(name, 0, sizeof name) == nullptr) abort();
  // (the value may hold a zero byte itself, so its length is the record's, not strlen's)
  if (values.has_path && name[values.path_length < sizeof name ? values.path_length : sizeof name - 1] != 0) abort();
  if (values.has_size && values.bad_size) abort();
  return 0;
}
