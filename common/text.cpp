/*
 * Formats and copies text into the caller's buffers, cutting what does not fit, and parses numbers
 * and compares names in plain ASCII. format_into leaves the cut and the returned length to
 * vformat_into; fit_path uses copy_text when it makes no middle cut. Nothing is allocated or kept
 * between calls.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>

int vformat_into(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  int wanted = vsnprintf(buffer, size, format, args);
  buffer[size - 1] = '\0';
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length wanted: with size 8 and 10 wanted, 7 is returned.
  return static_cast<size_t>(wanted) < size ? wanted : static_cast<int>(size - 1);
}

int format_into(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vformat_into(buffer, size, format, args);
  va_end(args);
  return n;
}

void copy_text(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Back from at to the first byte of its UTF-8 sequence, never before begin.
static size_t sequence_start(const char* text, size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

const char* fit_path(char* buffer, size_t size, const char* path) {
  if (buffer == nullptr || size == 0) return buffer;
  if (path == nullptr) path = "";
  size_t n = strlen(path);
  static const char kGap[] = "\xE2\x80\xA6";  // an ellipsis
  const size_t gap = sizeof kGap - 1;
  if (n < size || size <= gap + 2) {
    copy_text(buffer, size, path);
    if (n >= size) buffer[sequence_start(buffer, strlen(buffer))] = '\0';
    return buffer;
  }
  // Keep a third at the front (the drive and the first folders) and the rest at the end,
  // where the file's own name is.
  size_t room = size - 1 - gap;
  size_t head = sequence_start(path, room / 3);
  // With size 33 and a 50-byte path, room is 29, head at most 9 and tail_from 30. Moving to
  // sequence boundaries only shortens both parts, so the result still fits.
  size_t tail_from = n - (room - room / 3);
  while (tail_from < n && (static_cast<unsigned char>(path[tail_from]) & 0xC0) == 0x80) ++tail_from;
  memcpy(buffer, path, head);
  memcpy(buffer + head, kGap, gap);
  memcpy(buffer + head + gap, path + tail_from, n - tail_from);
  buffer[head + gap + (n - tail_from)] = '\0';
  return buffer;
}

bool parse_decimal(const char* text, size_t length, uint64_t* value) {
  if (length == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, as the product could wrap: after 1844674407370955161 a 5 still
    // fits, a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

static char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ascii_iequal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (lower_ascii(*a) != lower_ascii(*b)) return false;
    // Reached only when both bytes match, so strings of different length part at the shorter one's
    // terminator and neither is read past its end.
    if (*a == '\0') return true;
  }
}

bool ascii_iends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  // The length test comes first, or n - m could wrap; an empty suffix matches.
  return n >= m && ascii_iequal(text + (n - m), suffix);
}
