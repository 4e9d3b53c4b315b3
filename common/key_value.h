#pragma once
// Small key=value text files (the engine stamp, the kit's expected digest, the identity record,
// the launcher's settings). Portable.
//
// Lines end at LF; "key=" must begin a line (case and blanks count). A line's length counts
// its bytes before the line feed, carriage returns included; NUL bytes are bytes like any other.
#include <cstddef>
#include <cstdio>

constexpr size_t kKeyValueLongLine = 8191;  // a line of this many bytes or more is a long one

// What becomes of a long line.
enum class LongLine {
  kSkip,  // left out whole: no line of any key (records the launcher writes itself)
  kKeep,  // one line still, never split in two: its first bytes decide its key, so its tail
          // can never pose as a line of another key (files edited by hand)
};

// One piece of a line as the line scan hands it on: the bytes in order, the line feed
// included. A line is handed on whole in one piece unless it is a long one that is kept.
struct KeyValuePiece {
  const char* bytes;
  size_t length;
  bool first;   // the line's first piece: its key is decided
  bool last;    // the line ends with it (its line feed, or the end of the text)
  bool of_key;  // the line is one of the key: it begins with "key="
};

// The lines of a key=value text fed in pieces of any size, each line handed to take.
struct KeyValueLines {
  const char* key;
  size_t key_length;
  LongLine long_line;
  void (*take)(void* context, const KeyValuePiece& piece);
  void* context;
  char line[kKeyValueLongLine];  // the line so far: up to 8190 bytes and its line feed
  size_t length;
  bool passing;   // a long line that is kept, handed on as its bytes come
  bool dropping;  // a long line that is skipped
  bool of_key;    // the line being passed on is one of the key
};
void start_key_value_lines(KeyValueLines* lines, const char* key, LongLine long_line,
                           void (*take)(void* context, const KeyValuePiece& piece),
                           void* context);
void feed_key_value_lines(KeyValueLines* lines, const char* data, size_t count);
// Feeds everything in to its end (a null stream holds nothing).
void feed_key_value_file(KeyValueLines* lines, FILE* in);
// The text ended: a last line without a line feed is handed on.
void end_key_value_lines(KeyValueLines* lines);

// The value of key in the text of in (null: no text): the last line of key wins, and its
// value, without the carriage returns and line feeds at the line's end, is copied into out
// cut to size-1 bytes (nothing is kept when size is 0). out is untouched while no line held the
// key. True when at least one line held the key.
bool scan_key_value(FILE* in, const char* key, LongLine long_line, char* out, size_t size);

// scan_key_value on the file at path or on text in memory, long lines skipped; out (when size
// is not 0) is emptied first.
bool read_key_value(const char* path, const char* key, char* out, size_t size);
bool parse_key_value(const char* data, size_t length, const char* key, char* out, size_t size);
