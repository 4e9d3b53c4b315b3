#include "setup/stamp.h"

#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/le.h"
#include "common/limits.h"
#include "common/text.h"
#include "setup/kit.h"
#include "setup/sha256.h"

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

void path_under(char* buffer, size_t size, const char* root, const char* relative) {
  join_path(buffer, size, root, relative);
}

bool digest_equals(const char* value, const char* digest) {
  return value[0] != '\0' && strcmp(value, digest) == 0;
}

}  // namespace

namespace {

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

bool engine_matches(const char* root) {
  char path[kUtf8PathBytes], digest[65], value[128];
  path_under(path, sizeof path, root, kEngineExe);
  if (!is_file(path) || sha256_file(path, digest) != 0) return false;

  path_under(path, sizeof path, root, kKitExpected);
  char stamp[kUtf8PathBytes];
  path_under(stamp, sizeof stamp, root, kEngineStamp);
  if (read_key_value(path, "engine_sha256", value, sizeof value) && value[0] != '\0') {
    if (strcmp(value, digest) == 0) return true;
  } else if (read_key_value(stamp, "engine_sha256", value, sizeof value) &&
             digest_equals(value, digest)) {
    return true;
  }
  return read_key_value(stamp, "accepted", value, sizeof value) && digest_equals(value, digest);
}

int setup_due(const char* root) {
  char path[kUtf8PathBytes];
  path_under(path, sizeof path, root, kKitMarker);
  return is_file(path) && !engine_matches(root);
}

bool tools_ready(const char* root) {
  char path[kUtf8PathBytes], value[256];
  path_under(path, sizeof path, root, kToolsStamp);
  if (!read_key_value(path, "tools", value, sizeof value) || strcmp(value, kToolsVersion) != 0)
    return false;
  path_under(path, sizeof path, root, kToolsPython);
  return is_file(path);
}

void write_accepted_stamp(const char* root, const char* engine_sha256) {
  char text[256], path[kUtf8PathBytes];
  format_into(text, sizeof text, "engine_sha256=%s\naccepted=%s\n", engine_sha256, engine_sha256);
  path_under(path, sizeof path, root, kEngineStamp);
  write_text_file(path, text);
}

EngineFault engine_file_fault(const uint8_t* head, size_t length, uint64_t size) {
  if (size == 0) return EngineFault::kEmpty;
  if (length < 0x40 || head[0] != 'M' || head[1] != 'Z') return EngineFault::kNotAProgram;
  const uint32_t pe = le32(head + 0x3C);
  if (pe > length - 4 || memcmp(head + pe, "PE\0\0", 4) != 0) return EngineFault::kNotAProgram;
  return EngineFault::kNone;
}
