#include "setup/targz.h"

#include <libdeflate.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"

namespace {

constexpr size_t kBlock = 512;
constexpr long kSmallestGzip = 19;  // 10-byte header, empty final block, 8-byte trailer
// No DEFLATE stream expands more than 1032:1 (a 258-byte match in two bits).
constexpr size_t kMaxRatio = 1032;

struct Unpack {
  const char* archive;
  const char* dest;
  char* message;
  size_t size;
};

int fail_with(const Unpack& u, const char* format, const char* value) {
  format_into(u.message, u.size, format, value);
  return -1;
}

// Reads the whole archive into one allocation. The size is read through ftell as a signed
// 32-bit number, so archives of 2 GiB or more count as empty, like unreadable ones.
int read_archive(const Unpack& u, unsigned char** data, size_t* length) {
  FILE* f = open_utf8(u.archive, "rb");
  if (f == nullptr) return fail_with(u, "couldn't open %s", u.archive);
  long end = (fseek(f, 0, SEEK_END) == 0) ? ftell(f) : -1;
  if (end < kSmallestGzip || end > INT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return fail_with(u, "%s is empty", u.archive);
  }
  *length = static_cast<size_t>(end);
  *data = static_cast<unsigned char*>(malloc(*length));
  if (*data == nullptr) {
    fclose(f);
    return fail_with(u, "%s is empty", u.archive);
  }
  size_t got = fread(*data, 1, *length, f);
  fclose(f);
  if (got != *length || (*data)[0] != 0x1F || (*data)[1] != 0x8B || (*data)[2] != 0x08) {
    free(*data);
    *data = nullptr;
    return fail_with(u, "%s isn't a .tar.gz", u.archive);
  }
  return 0;
}

size_t skip_zero_terminated(const unsigned char* data, size_t length, size_t at) {
  while (at < length && data[at] != 0) ++at;
  return at < length ? at + 1 : length;
}

// Offset of the raw DEFLATE data after the gzip member's header (RFC 1952); the length of
// the file when the header runs to its end.
size_t deflate_start(const unsigned char* data, size_t length) {
  const unsigned char flags = data[3];
  size_t at = 10;
  if (flags & 0x04) at = 12 + (data[10] | (size_t{data[11]} << 8));
  if (flags & 0x08) at = skip_zero_terminated(data, length, at);
  if (flags & 0x10) at = skip_zero_terminated(data, length, at);
  if (flags & 0x02) at += 2;
  return at < length ? at : length;
}

// Inflates raw DEFLATE into one allocation in one call. The gzip trailer's ISIZE (the size
// modulo 4 GiB) is only the first guess of the output's size: on "insufficient space" the
// buffer doubles, up to the most any stream of this length can give.
unsigned char* inflate_all(const unsigned char* in, size_t in_length, uint32_t size_hint,
                           size_t* out_length) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return nullptr;
  const size_t most = in_length * kMaxRatio + kBlock;
  size_t capacity = size_hint != 0 ? size_hint : in_length * 4;
  if (capacity > most) capacity = most;
  unsigned char* out = nullptr;
  for (;;) {
    out = static_cast<unsigned char*>(malloc(capacity));
    if (out == nullptr) break;
    libdeflate_result r = libdeflate_deflate_decompress(d, in, in_length, out, capacity, out_length);
    if (r == LIBDEFLATE_SUCCESS) break;
    free(out);
    out = nullptr;
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= most) break;
    capacity = (capacity > most / 2) ? most : capacity * 2;
  }
  libdeflate_free_decompressor(d);
  return out;
}

uint32_t read_le32(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void entry_name(const char* header, char* pending, char* name) {
  if (pending[0] != 0) {
    copy_text(name, kUtf8PathBytes, pending);
    pending[0] = 0;
  } else if (memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
    format_into(name, kUtf8PathBytes, "%.155s/%.100s", header + 345, header);
  } else {
    format_into(name, kUtf8PathBytes, "%.100s", header);
  }
}

int write_failed(const Unpack& u, const char* path, int error) {
  if (error == ENOSPC) return fail_with(u, "couldn't write %s: is the disk full?", path);
  format_into(u.message, u.size, "couldn't write %s: %s", path, strerror(error));
  return -1;
}

// 0, or the errno value of the failure. A write that takes nothing and names no error means
// the volume has no room left (the Windows run-time library says the same).
int write_whole(int fd, const char* data, uint64_t length) {
  while (length > 0) {
    errno = 0;
    int64_t n = write_fd(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n == 0) return ENOSPC;
    data += n;
    length -= static_cast<uint64_t>(n);
  }
  return 0;
}

int write_file(const Unpack& u, const char* path, const char* data, uint64_t length) {
  errno = 0;
  int fd = open_write_fd(path);
  if (fd < 0) return write_failed(u, path, errno != 0 ? errno : ENOENT);
  int error = write_whole(fd, data, length);
  errno = 0;
  if (close_write_fd(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error == 0 ? 0 : write_failed(u, path, error);
}

void make_parent_dirs(char* path) {
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  if (cut == nullptr) return;
  char keep = *cut;
  *cut = 0;
  // Most entries land in a folder that is already there: one look instead of a creation
  // attempt for every folder of the path.
  if (!is_dir(path)) make_dirs(path);
  *cut = keep;
}

// An entry that lands on disk (or is refused): folders, regular files, and the kinds we
// don't make (links, devices), whose parent folders are still made.
int place_entry(const Unpack& u, char type, char* name, const char* data, uint64_t length) {
  size_t n = strlen(name);
  while (n > 0 && name[n - 1] == '/') name[--n] = 0;
  if (n == 0) return 0;
  if (!tar_path_is_safe(name)) {
    format_into(u.message, u.size, "%s holds a file outside its folder: %s", u.archive, name);
    return -1;
  }
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, u.dest, name);
  if (type == '5') {
    make_dirs(path);
    return 0;
  }
  make_parent_dirs(path);
  if (type == '0' || type == '7' || type == 0) return write_file(u, path, data, length);
  return 0;
}

int walk_tar(const Unpack& u, const char* tar, size_t length) {
  char pending[kUtf8PathBytes] = "";
  char name[kUtf8PathBytes];
  size_t at = 0;
  while (length - at >= kBlock) {
    const char* header = tar + at;
    if (header[0] == 0) return 0;
    uint64_t size = read_octal(header + 124, 12);
    uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    if (padded > length - at - kBlock) return fail_with(u, "%s is cut short", u.archive);
    entry_name(header, pending, name);
    const char* data = header + kBlock;
    const char type = header[156];
    if (type == 'x') {
      read_pax_path(data, size, pending, kUtf8PathBytes);
    } else if (type == 'L') {
      size_t n = size < kUtf8PathBytes - 1 ? size : kUtf8PathBytes - 1;
      memcpy(pending, data, n);
      pending[n] = 0;
    } else if (type != 'g' && place_entry(u, type, name, data, size) != 0) {
      return -1;
    }
    at += kBlock + padded;
  }
  return 0;
}

// atol over data[0, length): blanks, a sign and digits, never past the end. Values beyond
// any record length are clamped.
long long bounded_atol(const char* p, size_t length) {
  size_t i = 0;
  while (i < length && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  long long value = 0;
  for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > (1LL << 40)) value = 1LL << 40;
  }
  return negative ? -value : value;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(const char* p, size_t n, const char* upper) {
  if (strlen(upper) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (ascii_upper(p[i]) != upper[i]) return false;
  return true;
}

// A name Windows opens as a device, whatever follows its first dot: CON, PRN, AUX, NUL, the
// console's CONIN$ and CONOUT$, COM and LPT with a digit or a superscript one, two or three.
bool is_device_name(const char* p, size_t n) {
  const char* dot = static_cast<const char*>(memchr(p, '.', n));
  if (dot != nullptr) n = static_cast<size_t>(dot - p);
  while (n > 0 && p[n - 1] == ' ') --n;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (same_ignoring_case(p, n, device)) return true;
  if (n < 4 || !(same_ignoring_case(p, 3, "COM") || same_ignoring_case(p, 3, "LPT"))) return false;
  if (n == 4) return p[3] >= '0' && p[3] <= '9';
  // ¹ ² ³ in UTF-8: C2 B9, C2 B2, C2 B3.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p + 3);
  return n == 5 && s[0] == 0xC2 && (s[1] == 0xB9 || s[1] == 0xB2 || s[1] == 0xB3);
}

bool component_is_safe(const char* p, size_t n) {
  if (n == 0 || (n == 1 && p[0] == '.')) return true;
  if (n == 2 && p[0] == '.' && p[1] == '.') return false;
  // Windows drops a final dot or blank, so the file would take another name.
  if (p[n - 1] == '.' || p[n - 1] == ' ') return false;
  return !is_device_name(p, n);
}

}  // namespace

uint64_t read_octal(const char* field, size_t width) {
  size_t i = 0;
  while (i < width && (field[i] == 0 || field[i] == ' ')) ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}

bool tar_path_is_safe(const char* name) {
  if (name[0] == 0 || name[0] == '/' || name[0] == '\\') return false;
  if (strchr(name, ':') != nullptr) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (!component_is_safe(component, static_cast<size_t>(p - component))) return false;
      if (*p == 0) return true;
      component = p + 1;
    }
  }
}

bool read_pax_path(const char* data, size_t size, char* name, size_t name_size) {
  bool found = false;
  size_t at = 0;
  while (at < size) {
    const char* blank = static_cast<const char*>(memchr(data + at, ' ', size - at));
    if (blank == nullptr) break;
    long long length = bounded_atol(data + at, size - at);
    if (length < 1 || static_cast<unsigned long long>(length) > size - at) break;
    const size_t end = at + static_cast<size_t>(length);
    const size_t keyword = static_cast<size_t>(blank - data) + 1;
    // "path=" and the record's final line feed must both lie inside the record.
    if (keyword + 5 < end && memcmp(data + keyword, "path=", 5) == 0) {
      size_t value = keyword + 5;
      size_t n = end - 1 - value;
      if (name_size > 0) {
        if (n > name_size - 1) n = name_size - 1;
        memcpy(name, data + value, n);
        name[n] = 0;
      }
      found = true;
    }
    at = end;
  }
  return found;
}

int unpack_tar_gz(const char* archive, const char* dest, char* message, size_t size) {
  const Unpack u{archive, dest, message, size};
  unsigned char* gz = nullptr;
  size_t gz_length = 0;
  if (read_archive(u, &gz, &gz_length) != 0) return -1;
  size_t start = deflate_start(gz, gz_length);
  if (start >= gz_length) {
    free(gz);
    return fail_with(u, "%s is cut short", archive);
  }
  size_t tar_length = 0;
  unsigned char* tar = inflate_all(gz + start, gz_length - start, read_le32(gz + gz_length - 4), &tar_length);
  free(gz);
  if (tar == nullptr || tar_length == 0) {
    free(tar);
    return fail_with(u, "%s couldn't be unpacked (its data is damaged)", archive);
  }
  int result = tar_length < kBlock ? 0 : walk_tar(u, reinterpret_cast<const char*>(tar), tar_length);
  free(tar);
  return result;
}
