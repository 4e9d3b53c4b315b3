#include "common/key_value.h"

#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/limits.h"

namespace {

constexpr size_t kLineCap = 8191;  // a line of this many bytes or more is skipped whole

// Applies one finished line (without its line feed) to the search.
void take_line(char* line, size_t length, const char* key, size_t key_length, char* out,
               size_t size, bool* found) {
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
  if (length <= key_length || memcmp(line, key, key_length) != 0 || line[key_length] != '=')
    return;
  *found = true;
  if (size == 0) return;
  size_t n = length - key_length - 1;
  if (n > size - 1) n = size - 1;
  memcpy(out, line + key_length + 1, n);
  out[n] = '\0';
}

// The search through one key=value text, fed in pieces.
struct KeyValueScan {
  const char* key;
  size_t key_length;
  char* out;
  size_t size;
  char line[kLineCap];
  size_t length;
  bool too_long, found;
};

void scan_start(KeyValueScan* s, const char* key, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  s->key = key;
  s->key_length = strlen(key);
  s->out = out;
  s->size = size;
  s->length = 0;
  s->too_long = s->found = false;
}

void scan_bytes(KeyValueScan* s, const char* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!s->too_long) take_line(s->line, s->length, s->key, s->key_length, s->out, s->size, &s->found);
      s->length = 0;
      s->too_long = false;
    } else if (s->too_long) {
      continue;
    } else if (s->length == kLineCap - 1) {
      s->too_long = true;  // this byte makes 8191: the whole line goes
    } else {
      s->line[s->length++] = c;
    }
  }
}

bool scan_end(KeyValueScan* s) {
  if (!s->too_long && s->length > 0)
    take_line(s->line, s->length, s->key, s->key_length, s->out, s->size, &s->found);
  return s->found;
}

}  // namespace

bool read_key_value(const char* path, const char* key, char* out, size_t size) {
  KeyValueScan scan;
  scan_start(&scan, key, out, size);
  FILE* f = open_utf8(path, "rb");
  if (f == nullptr) return false;
  char piece[kUtf8PathBytes];  // any read size works; the scan keeps state across pieces
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) scan_bytes(&scan, piece, n);
  fclose(f);
  return scan_end(&scan);
}

bool parse_key_value(const char* data, size_t length, const char* key, char* out, size_t size) {
  KeyValueScan scan;
  scan_start(&scan, key, out, size);
  scan_bytes(&scan, data, length);
  return scan_end(&scan);
}

