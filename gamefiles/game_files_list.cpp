/*
 * Turns the text of a file list into a sorted table of paths, sizes and SHA-256 digests, and finds
 * entries in it by path. Loading reads the whole file into memory, parses it line by line into
 * entries, then sorts them, and the binary search relies on that order. Entries hold offsets that
 * are valid in two parallel pools, one with the path as written and one with it folded for
 * comparing. The first bad line ends the parse, and its number and reason go to the caller's error
 * buffer. A failed parse leaves the list freed and zeroed.
 */
#include "gamefiles/game_files_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fs.h"
#include "common/sha256.h"
#include "common/text.h"
#include "gamefiles/names.h"

namespace {

// Folds to upper case by subtracting 32: 'a' (97) becomes 'A' (65). Bytes of 128 and up pass
// unchanged, so UTF-8 sequences stay whole and a folded path keeps its length.
uint8_t fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
uint8_t fold_separator(uint8_t c) { return c == '\\' ? '/' : fold(c); }

// Paths in the order the lookup uses: ASCII letters folded, both separators one. Both are
// folded already (the list's folded pool, a lookup's path folded once): a start looks up
// every file of the game, and the list's order is made at every start.
// By hand, not memcmp: some run times' memcmp goes a byte at a time behind a call, and this
// compares short paths tens of thousands of times.
int compare_folded(const char* a, size_t a_length, const char* b, size_t b_length) {
  // The eight-byte steps only skip an equal start. On a difference i stays at that block's
  // beginning and the byte loop finds the exact place, because comparing the two words by value
  // would depend on the machine's byte order.
  const size_t n = a_length < b_length ? a_length : b_length;
  size_t i = 0;
  for (uint64_t x, y; i + 8 <= n; i += 8) {
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
  // When one path is the start of the other, the shorter sorts first: "DATA/A" comes before
  // "DATA/AB".
  return a_length == b_length ? 0 : (a_length < b_length ? -1 : 1);
}

int compare_entries(const GameFilesList* list, const GameFileEntry& a, const GameFileEntry& b) {
  return compare_folded(list->folded + a.path, a.path_length, list->folded + b.path, b.path_length);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decimal size of at most 20 digits that fits 64 bits, nothing else.
bool parse_size(const char* text, size_t length, uint64_t* size) {
  return length <= 20 && parse_decimal(text, length, size);
}

// Relative, '/' between parts, each part a name the extraction would write.
const char* path_problem(const char* path, size_t length) {
  if (length == 0) return "the path is missing";
  if (path[0] == '/' || path[0] == '\\' || (length >= 2 && path[1] == ':'))
    return "the path is absolute";
  if (memchr(path, '\\', length) != nullptr) return "the path has a backslash ('/' goes between its parts)";
  size_t start = 0;
  // Running to i == length treats the end of the path as a separator, so the last part is checked
  // too. In "a/b" the parts end at i = 1 and i = 3.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    const auto* part = reinterpret_cast<const uint8_t*>(path + start);
    const size_t n = i - start;
    // Tested before is_safe_name so that ".." gets its own message.
    if (n == 2 && part[0] == '.' && part[1] == '.') return "the path goes up a folder (..)";
    if (!is_safe_name(part, n)) return "the path has a part that is not a file name";
    start = i + 1;
  }
  return nullptr;
}

// What the steps of one parse share. pool_used is the next free offset in both pools, and capacity
// counts the entries allocated, not those filled.
struct Parser {
  GameFilesList* list;
  size_t capacity;
  size_t pool_used;
  char* error;
  size_t error_size;
};

int refuse(Parser* p, size_t line, const char* why) {
  format_into(p->error, p->error_size, "line %llu: %s", static_cast<unsigned long long>(line), why);
  return -1;
}

int add_entry(Parser* p, size_t line, const uint8_t* digest, uint64_t size, const char* path,
              size_t length) {
  GameFilesList* list = p->list;
  if (list->count == kMaxGameFiles) return refuse(p, line, "the list has too many files");
  if (list->count == p->capacity) {
    const size_t capacity = p->capacity ? 2 * p->capacity : 256;
    // The result goes to a separate pointer because a failed realloc leaves the old block alive;
    // list->entries still owns it and the parse's cleanup frees it.
    auto* grown = static_cast<GameFileEntry*>(realloc(list->entries, capacity * sizeof(GameFileEntry)));
    if (grown == nullptr) return refuse(p, line, "out of memory");
    list->entries = grown;
    p->capacity = capacity;
  }
  GameFileEntry& e = list->entries[list->count++];
  memcpy(e.digest, digest, 32);
  e.size = size;
  // An offset, not a pointer, so one number serves both pools. After "a/b" at 0 the next path
  // starts at 4, past the terminator.
  e.path = static_cast<uint32_t>(p->pool_used);
  e.path_length = static_cast<uint32_t>(length);
  e.line = static_cast<uint32_t>(line);
  memcpy(list->pool + p->pool_used, path, length);
  list->pool[p->pool_used + length] = '\0';
  // Plain fold is enough here, since path_problem has already refused backslashes.
  for (size_t i = 0; i < length; ++i)
    list->folded[p->pool_used + i] = static_cast<char>(fold(static_cast<uint8_t>(path[i])));
  list->folded[p->pool_used + length] = '\0';
  p->pool_used += length + 1;
  return 0;
}

// One line without its end: a comment, a blank, or an entry.
int parse_line(Parser* p, size_t number, const char* line, size_t length) {
  if (length == 0 || line[0] == '#') return 0;
  if (!is_valid_utf8(reinterpret_cast<const uint8_t*>(line), length))
    return refuse(p, number, "the line is not UTF-8 text");
  const char* space = static_cast<const char*>(memchr(line, ' ', length));
  uint8_t digest[32];
  if (space == nullptr || !parse_digest_text(line, static_cast<size_t>(space - line), digest))
    return refuse(p, number, "the SHA-256 is not 64 lower-case hex digits");
  const char* size_text = space + 1;
  const size_t rest = length - static_cast<size_t>(size_text - line);
  // Only the first two spaces separate fields, so a path may contain spaces itself. Two spaces in
  // a row leave an empty size field.
  const char* after = static_cast<const char*>(memchr(size_text, ' ', rest));
  uint64_t size = 0;
  if (after == nullptr || !parse_size(size_text, static_cast<size_t>(after - size_text), &size))
    return refuse(p, number, "the size is not a number of bytes");
  const char* path = after + 1;
  const size_t path_length = length - static_cast<size_t>(path - line);
  if (const char* why = path_problem(path, path_length)) return refuse(p, number, why);
  return add_entry(p, number, digest, size, path, path_length);
}

// Orders the entries for the lookup; a path listed twice is refused at its second line.
int order_entries(Parser* p) {
  GameFilesList* list = p->list;
  std::sort(list->entries, list->entries + list->count,
            [list](const GameFileEntry& a, const GameFileEntry& b) {
              const int c = compare_entries(list, a, b);
              return c != 0 ? c < 0 : a.line < b.line;
            });
  // Sorting has put equal paths side by side, so comparing neighbours finds every duplicate,
  // including paths that differ only in ASCII case.
  for (size_t i = 1; i < list->count; ++i) {
    const GameFileEntry& a = list->entries[i - 1];
    const GameFileEntry& b = list->entries[i];
    if (compare_entries(list, a, b) == 0) {
      char why[96];
      format_into(why, sizeof why, "the path is listed twice (first on line %u)", a.line);
      return refuse(p, b.line, why);
    }
  }
  return 0;
}

}  // namespace

// Takes exactly 64 lower-case digits, two to a byte: "a7" gives 10 << 4 | 7 = 167. On failure
// digest may be partly written.
bool parse_digest_text(const char* text, size_t length, uint8_t* digest) {
  if (length != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// out needs room for 65 bytes: 64 digits and the terminator.
void digest_to_text(const uint8_t* digest, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = '\0';
}

int parse_game_files_list(const char* text, size_t size, GameFilesList* list, char* error,
                          size_t error_size) {
  // Zeroed first so that free_game_files_list works after any early failure. Memory the list
  // already held is not freed here, so the caller must free it beforehand.
  memset(list, 0, sizeof *list);
  if (error != nullptr && error_size > 0) error[0] = '\0';
  Parser p = {list, 0, 0, error, error_size};
  // Every path is shorter than its line, so the pool never outgrows the text.
  list->pool = static_cast<char*>(malloc(size + 1));
  list->folded = static_cast<char*>(malloc(size + 1));
  if (list->pool == nullptr || list->folded == nullptr) {
    free_game_files_list(list);
    return refuse(&p, 0, "out of memory");
  }
  // The list's own digest covers the raw text, including comments, line ends and a byte order
  // mark, so a change to any of them gives a different digest.
  Sha256 hash;
  sha256_init(&hash, kSha256Auto);
  sha256_update(&hash, text, size);
  char digest_text[65];
  sha256_final_text(&hash, digest_text);
  parse_digest_text(digest_text, 64, list->digest);
  size_t at = 0, number = 0;
  // A UTF-8 byte order mark is skipped; otherwise it would count as part of the first line.
  if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  int r = 0;
  while (at < size && r == 0) {
    ++number;
    const char* end = static_cast<const char*>(memchr(text + at, '\n', size - at));
    // The last line may lack a newline. For "ab\r\ncd" the first pass has length 3 and next 4, the
    // second length 2 and next 6.
    size_t length = (end ? static_cast<size_t>(end - text) : size) - at;
    const size_t next = at + length + (end ? 1 : 0);
    // The limit counts the line's end as well. find_listed_file sizes its buffer by the same
    // constant, so both must change together.
    if (length + (end ? 1 : 0) > kMaxGameFilesLine) {
      r = refuse(&p, number, "the line is too long");
      break;
    }
    if (length > 0 && text[at + length - 1] == '\r') --length;
    r = parse_line(&p, number, text + at, length);
    at = next;
  }
  if (r == 0) r = order_entries(&p);
  if (r != 0) {
    char kept[512];
    copy_text(kept, sizeof kept, error ? error : "");
    free_game_files_list(list);
    copy_text(error, error_size, kept);
  }
  return r;
}

// Returns 0 with the contents, 1 when path is not a file, or -1 with the reason in errno. On
// success the caller owns *text and releases it with free.
int read_whole_file(const char* path, size_t most, char** text, size_t* size) {
  *text = nullptr;
  *size = 0;
  if (!is_file(path)) return 1;
  const int fd = open_read_fd(path);
  if (fd < 0) return -1;
  const int64_t length = file_size_fd(fd);
  int r = -1;
  if (length >= 0 && static_cast<uint64_t>(length) <= most) {
    // The extra byte holds a terminator and keeps the request above zero for an empty file, which
    // is read successfully with size 0.
    char* bytes = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    int64_t got = 0;
    while (bytes != nullptr && got < length) {
      const int64_t n = read_at_fd(fd, bytes + got, static_cast<size_t>(length - got),
                                   static_cast<uint64_t>(got));
      // An interrupted read is tried again at the same offset, and a short one continues from
      // where it stopped. Reaching the end early leaves got below length, which fails.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    if (bytes != nullptr && got == length) {
      bytes[length] = '\0';
      *text = bytes;
      *size = static_cast<size_t>(length);
      r = 0;
    } else {
      free(bytes);
      if (errno == 0) errno = EIO;
    }
  } else if (length >= 0) {
    errno = EFBIG;
  }
  // Closing may change errno, so the reason is kept across it for the caller's message.
  const int reason = errno;
  close_fd(fd);
  errno = reason;
  return r;
}

// Returns 1 when there is no file at path, without an error text, so a caller can tell an absent
// list from a bad one (-1).
int load_game_files_list(const char* path, GameFilesList* list, char* error, size_t error_size) {
  memset(list, 0, sizeof *list);
  if (error != nullptr && error_size > 0) error[0] = '\0';
  char* text = nullptr;
  size_t size = 0;
  // Cleared so that a read that ends early without setting errno is reported as EIO instead of an
  // older error.
  errno = 0;
  const int read = read_whole_file(path, kMaxGameFilesBytes, &text, &size);
  if (read == 1) return 1;
  if (read != 0) {
    format_into(error, error_size, "the list can't be read: %s",
                errno == EFBIG ? "it is larger than 64 MB" : strerror(errno));
    return -1;
  }
  const int r = parse_game_files_list(text, size, list, error, error_size);
  // The entries and pools hold their own copies, so the text can go whether or not the parse
  // succeeded.
  free(text);
  return r;
}

void free_game_files_list(GameFilesList* list) {
  free(list->entries);
  free(list->pool);
  free(list->folded);
  // Zeroing the pointers and count makes a second call harmless and lookups in the emptied list
  // find nothing.
  memset(list, 0, sizeof *list);
}

// The result points into list->entries and is valid until the list is freed. The path needs no
// terminator, and "Data\a.bin" finds an entry listed as "data/A.bin".
const GameFileEntry* find_listed_file(const GameFilesList* list, const char* path, size_t length) {
  // A listed path is shorter than its line.
  if (length >= kMaxGameFilesLine) return nullptr;
  char folded[kMaxGameFilesLine];
  for (size_t i = 0; i < length; ++i) folded[i] = static_cast<char>(fold_separator(static_cast<uint8_t>(path[i])));
  // The match, if there is one, lies in [low, high). This must use the comparison the sort used,
  // or entries would be missed.
  size_t low = 0, high = list->count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const GameFileEntry& e = list->entries[mid];
    const int c = compare_folded(list->folded + e.path, e.path_length, folded, length);
    if (c == 0) return &e;
    if (c < 0) low = mid + 1;
    else high = mid;
  }
  return nullptr;
}
