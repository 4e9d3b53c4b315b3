#include "launcher/settings_format.h"

#include <cstring>

#include "common/text.h"

namespace {

constexpr size_t kChunk = 2048;

// One piece of a line: up to kChunk-1 bytes, ending early after a line feed. Bytes are taken
// one by one so that NUL bytes in a hand-edited file pass through like any other.
struct Chunk {
  char bytes[kChunk];
  size_t length;
  bool line_ended;  // the piece ends with '\n', or the file ends
};

bool read_chunk(FILE* in, Chunk* chunk) {
  chunk->length = 0;
  chunk->line_ended = false;
  while (chunk->length < kChunk - 1) {
    int c = getc(in);
    if (c == EOF) {
      chunk->line_ended = true;
      break;
    }
    chunk->bytes[chunk->length++] = static_cast<char>(c);
    if (c == '\n') {
      chunk->line_ended = true;
      break;
    }
  }
  return chunk->length > 0;
}

bool line_has_key(const Chunk& first, const char* key) {
  size_t n = strlen(key);
  return first.length > n && memcmp(first.bytes, key, n) == 0 && first.bytes[n] == '=';
}

// Collects a value across the pieces of one line, then drops the line's end.
struct ValueSink {
  char* out;
  size_t cap;
  size_t kept;      // bytes in out
  size_t total;     // bytes of the value seen
  size_t end_run;   // trailing '\r'/'\n' bytes seen so far

  void take(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (kept + 1 < cap) out[kept++] = bytes[i];
      ++total;
      end_run = (bytes[i] == '\r' || bytes[i] == '\n') ? end_run + 1 : 0;
    }
  }
  void finish() {
    size_t value_length = total - end_run;
    if (kept > value_length) kept = value_length;
    out[kept] = '\0';
  }
};

// Reads the rest of a line whose first piece is already in chunk.
void skip_line(FILE* in, Chunk* chunk) {
  while (!chunk->line_ended && read_chunk(in, chunk)) {
  }
}

}  // namespace

bool scan_setting(FILE* in, const char* key, char* out, size_t cap) {
  if (in == nullptr || out == nullptr || cap == 0) return false;
  bool found = false;
  Chunk chunk;
  while (read_chunk(in, &chunk)) {
    if (!line_has_key(chunk, key)) {
      skip_line(in, &chunk);
      continue;
    }
    found = true;
    size_t skip = strlen(key) + 1;
    ValueSink sink{out, cap, 0, 0, 0};
    sink.take(chunk.bytes + skip, chunk.length - skip);
    while (!chunk.line_ended && read_chunk(in, &chunk)) sink.take(chunk.bytes, chunk.length);
    sink.finish();
  }
  return found;
}

bool copy_settings_with(FILE* in, FILE* out, const char* key, const char* value) {
  bool ok = true;
  Chunk chunk;
  while (in && read_chunk(in, &chunk)) {
    bool keep = !line_has_key(chunk, key);
    char last = '\0';
    do {
      if (keep && fwrite(chunk.bytes, 1, chunk.length, out) != chunk.length) ok = false;
      if (chunk.length > 0) last = chunk.bytes[chunk.length - 1];
    } while (!chunk.line_ended && read_chunk(in, &chunk));
    // Only the file's last line can lack its line feed; the new line must start on its own.
    if (keep && last != '\n' && fputc('\n', out) == EOF) ok = false;
  }
  if (fprintf(out, "%s=%s\n", key, value) < 0) ok = false;
  return ok;
}
