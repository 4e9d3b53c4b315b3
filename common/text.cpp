/*
 * Formats, copies and compares text in fixed buffers, reporting what was written rather than what
 * was wanted.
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
  // With size 8 and 12 characters wanted, 7 were written and 7 is returned.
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
  // strnlen stops at size - 1, so a longer text is not read past the cut.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(buffer, text, n);
  buffer[n] = '\0';
}

static char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ascii_iequal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Compared before the end test, so a shorter string fails at its terminator against the
    // other's next character.
    if (lower_ascii(*a) != lower_ascii(*b)) return false;
    if (*a == '\0') return true;
  }
}

bool ascii_iends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && ascii_iequal(text + (n - m), suffix);
}
