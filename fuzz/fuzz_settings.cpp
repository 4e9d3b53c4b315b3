// The settings file's format on any bytes: reads never overrun, and a write of one key keeps
// every other line byte for byte, whatever its length or contents, and puts the new value
// as the file's last line. The streams are in memory (no file per input); the input's length
// picks the key that is read and the size of the value's buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/settings_format.h"

namespace {

// A stream reading the input; an empty input has no stream (a settings file not there).
FILE* stream_of(const uint8_t* data, size_t size) {
  return size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
}

// Whether out is the input's lines without those of key, each with a line feed at its end,
// followed by tail.
bool copied_without(const char* in, size_t size, const char* out, size_t length, const char* key,
                    const char* tail) {
  const size_t key_length = strlen(key), tail_length = strlen(tail);
  size_t at = 0, w = 0;
  while (at < size) {
    const char* feed = static_cast<const char*>(memchr(in + at, '\n', size - at));
    const size_t end = feed ? static_cast<size_t>(feed - in) + 1 : size;
    const size_t n = end - at;
    const bool of_key = n > key_length && memcmp(in + at, key, key_length) == 0 && in[at + key_length] == '=';
    if (!of_key) {
      if (length - w < n || memcmp(out + w, in + at, n) != 0) return false;
      w += n;
      if (feed == nullptr && (w == length || out[w++] != '\n')) return false;
    }
    at = end;
  }
  return length - w == tail_length && memcmp(out + w, tail, tail_length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t kCaps[] = {1, 7, 64, 1040};
  const size_t cap = kCaps[size % 4];
  const char* key = (size / 4) % 2 ? "scale" : "game_dir";
  char* out = static_cast<char*>(malloc(cap));  // exact size: ASan sees any overrun
  FILE* in = stream_of(data, size);
  if (scan_setting(in, key, out, cap) && strlen(out) >= cap) abort();
  free(out);
  if (in != nullptr) rewind(in);
  char* written = nullptr;
  size_t length = 0;
  FILE* copy = open_memstream(&written, &length);
  if (copy == nullptr) abort();
  if (!copy_settings_with(in, copy, "scale", "4")) abort();
  fclose(copy);
  if (in != nullptr) fclose(in);
  if (!copied_without(reinterpret_cast<const char*>(data), size, written, length, "scale", "scale=4\n"))
    abort();
  free(written);
  return 0;
}
