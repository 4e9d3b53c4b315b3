#include "common/key_value.h"

#include <cstring>

#include "common/fs.h"
#include "common/limits.h"

namespace {

void hand_on(KeyValueLines* lines, const char* bytes, size_t length, bool first, bool last) {
  lines->take(lines->context, KeyValuePiece{bytes, length, first, last, lines->of_key});
}

// The line gathered so far, whole or as the first piece of a long one that is kept.
void hand_on_gathered(KeyValueLines* lines, bool last) {
  const size_t n = lines->key_length;
  lines->of_key = lines->length > n && memcmp(lines->line, lines->key, n) == 0 &&
                  lines->line[n] == '=';
  hand_on(lines, lines->line, lines->length, true, last);
  lines->length = 0;
}

// The search for one key's value: the line of the key being read, and whether one was.
struct ValueSearch {
  char* out;
  size_t size;
  size_t skip;     // "key=" at the line's start
  size_t kept;     // bytes in out
  size_t end_run;  // '\r' and '\n' bytes since the last other byte, not in out yet
  bool found;
};

void keep_byte(ValueSearch* search, char c) {
  if (search->kept + 1 < search->size) search->out[search->kept++] = c;
}

void take_value(void* context, const KeyValuePiece& piece) {
  auto* search = static_cast<ValueSearch*>(context);
  if (!piece.of_key) return;
  size_t at = 0;
  if (piece.first) {
    search->found = true;
    search->kept = search->end_run = 0;
    at = search->skip;
  }
  for (; at < piece.length; ++at) {
    const char c = piece.bytes[at];
    if (c == '\r' || c == '\n') {  // held back until a byte shows they are not the line's end
      ++search->end_run;
      continue;
    }
    // Only the line feed ends a line, so the run held back was carriage returns alone.
    for (; search->end_run > 0; --search->end_run) keep_byte(search, '\r');
    keep_byte(search, c);
  }
  if (piece.last && search->size > 0) search->out[search->kept] = '\0';
}

// scan_key_value on the stream in, or else on data.
bool search_value(FILE* in, const char* data, size_t length, const char* key,
                  LongLine long_line, char* out, size_t size) {
  ValueSearch search{out, size, strlen(key) + 1, 0, 0, false};
  KeyValueLines lines;
  start_key_value_lines(&lines, key, long_line, take_value, &search);
  if (in != nullptr) feed_key_value_file(&lines, in);
  else feed_key_value_lines(&lines, data, length);
  end_key_value_lines(&lines);
  return search.found;
}

}  // namespace

void start_key_value_lines(KeyValueLines* lines, const char* key, LongLine long_line,
                           void (*take)(void* context, const KeyValuePiece& piece),
                           void* context) {
  lines->key = key;
  lines->key_length = strlen(key);
  lines->long_line = long_line;
  lines->take = take;
  lines->context = context;
  lines->length = 0;
  lines->passing = lines->dropping = lines->of_key = false;
}

void feed_key_value_lines(KeyValueLines* lines, const char* data, size_t count) {
  size_t i = 0;
  while (i < count) {
    if (lines->passing || lines->dropping) {  // the rest of a long line, up to its line feed
      const char* feed = static_cast<const char*>(memchr(data + i, '\n', count - i));
      const size_t end = feed != nullptr ? static_cast<size_t>(feed - data) + 1 : count;
      if (lines->passing) hand_on(lines, data + i, end - i, false, feed != nullptr);
      if (feed != nullptr) lines->passing = lines->dropping = false;
      i = end;
    } else if (data[i] == '\n') {
      lines->line[lines->length++] = data[i++];
      hand_on_gathered(lines, true);
    } else if (lines->length == kKeyValueLongLine - 1) {
      // This byte makes the line a long one; it goes with the rest of the line.
      if (lines->long_line == LongLine::kKeep) {
        hand_on_gathered(lines, false);
        lines->passing = true;
      } else {
        lines->length = 0;
        lines->dropping = true;
      }
    } else {
      lines->line[lines->length++] = data[i++];
    }
  }
}

void feed_key_value_file(KeyValueLines* lines, FILE* in) {
  if (in == nullptr) return;
  char piece[kUtf8PathBytes];  // any read size works; the lines keep their state across pieces
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, in)) > 0) feed_key_value_lines(lines, piece, n);
}

void end_key_value_lines(KeyValueLines* lines) {
  if (lines->passing) hand_on(lines, "", 0, false, true);
  else if (!lines->dropping && lines->length > 0) hand_on_gathered(lines, true);
  lines->length = 0;
  lines->passing = lines->dropping = false;
}

bool scan_key_value(FILE* in, const char* key, LongLine long_line, char* out, size_t size) {
  return in != nullptr && search_value(in, nullptr, 0, key, long_line, out, size);
}

bool read_key_value(const char* path, const char* key, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  FILE* f = open_utf8(path, "rb");
  if (f == nullptr) return false;
  const bool found = scan_key_value(f, key, LongLine::kSkip, out, size);
  fclose(f);
  return found;
}

bool parse_key_value(const char* data, size_t length, const char* key, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  return search_value(nullptr, data, length, key, LongLine::kSkip, out, size);
}
