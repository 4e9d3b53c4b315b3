// Key=value text of any content, read from memory: the search must stay within its buffers,
// and the value it finds must be a line's tail without line ends. The input's length picks
// the key and the size of the value's buffer. The same text as the engine's identity record:
// a digest stands only for the very record written for that file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "setup/stamp.h"
#include "common/key_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kKeys[] = {"engine_sha256", "tools", "accepted", ""};
  static const size_t kCaps[] = {1, 16, 128, 256};
  const char* key = kKeys[(size / 4) % 4];
  const size_t cap = kCaps[size % 4];
  char* out = static_cast<char*>(malloc(cap));  // exact size, so ASan sees any overrun
  const bool found = parse_key_value(reinterpret_cast<const char*>(data), size, key, out, cap);
  const size_t n = strnlen(out, cap);
  if (n == cap || (!found && n != 0) || memchr(out, '\n', n) != nullptr) abort();
  free(out);
  static const FileState kEngine{0x1234, {0x55, 0x66}, 100, 1000, 2000};
  char digest[65], record[512];
  if (remembered_digest(reinterpret_cast<const char*>(data), size, kEngine, digest)) {
    format_identity_record(record, sizeof record, kEngine, digest);
    if (strlen(digest) != 64 || strlen(record) != size || memcmp(record, data, size) != 0) abort();
  } else if (digest[0] != '\0') {
    abort();
  }
  return 0;
}
