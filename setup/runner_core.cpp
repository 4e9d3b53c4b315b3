// The build runner's pure parts: UTF-16 conversion, the quoting rule, the sorted environment
// block, the build script's environment and the line splitter.
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "setup/runner.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p; returns its length (1 for an invalid byte).
size_t decode_utf8(const unsigned char* p, char32_t* out) {
  unsigned char c = p[0];
  size_t n;
  char32_t cp, min;
  if (c < 0x80) {
    *out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // min is the smallest value that needs this many bytes. The range check below uses it to
    // refuse overlong forms: C0 80 decodes to 0, which is under 0x80.
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    *out = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {  // also stops at the terminator
      *out = kReplacement;
      // Only the lead byte is consumed, so decoding resumes at the byte that broke the sequence
      // and a valid character there is kept.
      return 1;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Surrogate values are refused as well. ED A0 80 decodes to 0xD800, so ED becomes U+FFFD, and
  // the two bytes after it, invalid as lead bytes, become one each.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *out = kReplacement;
    return 1;
  }
  *out = cp;
  return n;
}

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

size_t length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

char16_t* utf16_copy(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  // Never more units than bytes: 1-3 byte sequences give one unit, 4-byte ones two.
  char16_t* out = static_cast<char16_t*>(malloc((strlen(text ? text : "") + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  while (*p) {
    char32_t cp;
    p += decode_utf8(p, &cp);
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair of ten bits each. U+1F600 leaves 0xF600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  out[n] = 0;
  return out;
}

size_t append_argument(char16_t* line, size_t length, size_t cap, const char16_t* arg) {
  if (cap == 0) return 0;
  auto put = [&](char16_t c) {
    // Keeps the last unit free for the terminator. The subtraction needs cap to be at least 1,
    // hence the early return above.
    if (length < cap - 1) line[length++] = c;
  };
  auto put_backslashes = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) put(u'\\');
  };
  // An empty argument must be quoted, or it would vanish between the blanks.
  bool plain = arg[0] != 0;
  for (const char16_t* p = arg; *p; ++p)
    if (*p == u' ' || *p == u'\t' || *p == u'"') plain = false;
  if (plain) {
    for (const char16_t* p = arg; *p; ++p) put(*p);
  } else {
    put(u'"');
    for (const char16_t* p = arg;; ++p) {
      // Backslashes are literal except in a run that ends at a quote, so each run is counted first
      // and written once the unit after it is known.
      size_t backslashes = 0;
      while (*p == u'\\') ++backslashes, ++p;
      if (*p == 0) {
        put_backslashes(2 * backslashes);  // the closing quote must stay a quote
        break;
      }
      if (*p == u'"') {
        // Doubled backslashes stand for themselves and the extra one escapes the quote: one
        // backslash before a quote becomes three, then the quote.
        put_backslashes(2 * backslashes + 1);
      } else {
        put_backslashes(backslashes);
      }
      put(*p);
    }
    put(u'"');
  }
  line[length] = 0;
  return length;
}

// A line that is too long is cut, and the result is still 0.
int build_command_line(const char* const* argv, char16_t* line, size_t cap) {
  if (cap == 0) return -1;
  line[0] = 0;
  size_t length = 0;
  for (int i = 0; argv[i]; ++i) {
    char16_t* wide = utf16_copy(argv[i]);
    if (wide == nullptr) {
      line[0] = 0;
      return -1;
    }
    if (i > 0 && length < cap - 1) {
      line[length++] = u' ';
      line[length] = 0;
    }
    length = append_argument(line, length, cap, wide);
    free(wide);
  }
  return 0;
}

// The equals sign takes part in the comparison: TMP= sorts before TMPDIR= because '=' is below
// 'd'.
int compare_environment(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = fold(*a), y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

char16_t* build_environment_block(const char* const* envp) {
  char16_t* entries[kMaxEnvironmentEntries];
  int count = 0;
  bool ok = true;
  for (; envp && envp[count] && count < kMaxEnvironmentEntries; ++count) {
    entries[count] = utf16_copy(envp[count]);
    // The loop goes on after a failed copy. The null entry is counted too, which the free loop at
    // the end accepts.
    if (entries[count] == nullptr) ok = false;
  }
  char16_t* block = nullptr;
  if (ok) {
    // Insertion sort: at most 63 short entries.
    for (int i = 1; i < count; ++i)
      for (int j = i; j > 0 && compare_environment(entries[j - 1], entries[j]) > 0; --j) {
        char16_t* t = entries[j];
        entries[j] = entries[j - 1];
        entries[j - 1] = t;
      }
    // Two entries of three characters need 2 + 4 + 4 = 10 units.
    size_t units = 2;  // the final zero, and a second one so an empty block is still "\0\0"
    for (int i = 0; i < count; ++i) units += length16(entries[i]) + 1;
    block = static_cast<char16_t*>(calloc(units, sizeof(char16_t)));
    if (block != nullptr) {
      size_t at = 0;
      for (int i = 0; i < count; ++i) {
        size_t n = length16(entries[i]);
        // Terminators aren't copied: calloc has already zeroed the unit that at skips after each
        // entry.
        memcpy(block + at, entries[i], n * sizeof(char16_t));
        at += n + 1;
      }
    }
  }
  for (int i = 0; i < count; ++i) free(entries[i]);
  return block;
}

// The list points into this same struct, so a copied BuildEnvironment would still refer to the
// original's entries.
void build_environment(BuildEnvironment* env, const char* system_folder, const char* home_folder,
                       unsigned long processors) {
  const size_t size = sizeof env->entries[0];
  format_into(env->entries[0], size, "SystemRoot=%s", system_folder);
  format_into(env->entries[1], size, "windir=%s", system_folder);
  format_into(env->entries[2], size, "PATH=%s\\System32", system_folder);
  format_into(env->entries[3], size, "USERPROFILE=%s", home_folder);
  format_into(env->entries[4], size, "APPDATA=%s", home_folder);
  format_into(env->entries[5], size, "LOCALAPPDATA=%s", home_folder);
  format_into(env->entries[6], size, "NUMBER_OF_PROCESSORS=%lu", processors);
  format_into(env->entries[7], size, "TEMP=%s", home_folder);
  format_into(env->entries[8], size, "TMP=%s", home_folder);
  format_into(env->entries[9], size, "TMPDIR=%s", home_folder);
  for (int i = 0; i < 10; ++i) env->list[i] = env->entries[i];
  env->list[10] = nullptr;
}

void line_splitter_init(LineSplitter* splitter, ChildLineFn on_line, void* context) {
  splitter->length = 0;
  splitter->line[0] = '\0';
  splitter->on_line = on_line;
  splitter->context = context;
}

// The callback gets the splitter's own buffer, which later bytes overwrite, so it must copy what
// it wants to keep.
static void hand_on(LineSplitter* s) {
  s->line[s->length] = '\0';
  s->length = 0;
  if (s->on_line) s->on_line(s->context, s->line);
}

// Held bytes stay in the splitter between calls, so a line may arrive in several chunks.
void line_splitter_feed(LineSplitter* s, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      hand_on(s);
    } else if (c != '\r') {
      // Checked only when another byte arrives, so a line of exactly 4095 bytes and its LF is
      // handed on once, with no empty line after it.
      if (s->length == kChildLineBytes - 1) hand_on(s);
      s->line[s->length++] = c;
    }
  }
}

void line_splitter_finish(LineSplitter* s) {
  // Output that ended in LF holds nothing here, so no extra empty line is reported.
  if (s->length > 0) hand_on(s);
}
