#include "targz/tar_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/device_names.h"
#include "common/fs.h"
#include "common/text.h"

namespace targz_detail {

namespace {

// Larger files are written as their data comes instead of being held whole first.
constexpr uint64_t kStreamAbove = 1 << 20;
// A pax header or GNU long name holds a path and a few other records: a larger one is no
// archive a tar program wrote, and is not held.
constexpr uint64_t kExtendedMost = 256 << 10;

const char kOutside[] = "%s holds a file outside its folder: %s";
const char kTooLong[] = "%s holds a path that is too long: %s";
const char kTooDeep[] = "%s holds a path too many folders deep: %s";

// No tools archive nests more than a few dozen folders. Windows takes deeper ones, but making
// each folder costs in proportion to its depth under Wine (600 deep took 3.9 s there, 2,000
// deep two minutes), so a deeper path is a hostile archive's, refused at once.
constexpr int kMostFolderDepth = 256;

int folder_depth(const char* name) {
  int depth = 0;
  for (const char* c = name; *c != 0; ++c) depth += *c == '/';
  return depth;
}
const char kNameless[] = "%s holds a file without a name";

void walk_fail(Walk& k, const char* format, const char* name = nullptr) {
  k.failure = format;
  copy_text(k.failure_name, sizeof k.failure_name, name != nullptr ? name : "");
  k.failed = true;
}

// One more segment of tar data at the end of the window; false when the stream has none.
bool grow(Walk& k) {
  if (k.in->state != Stream::kFlowing) return false;
  Segment* s = take_segment(*k.w);
  if (s == nullptr) {
    k.in->state = Stream::kDamaged;
    return false;
  }
  s->length = inflate_into(*k.in, s->data, s->capacity);
  if (s->length == 0) {
    release_segment(*k.w, s);
    return false;
  }
  if (k.last != nullptr) {
    k.last->next = s;
  } else {
    k.cur = s;
    k.off = 0;
  }
  k.last = s;
  k.avail += s->length;
  return true;
}

bool need(Walk& k, uint64_t count) {
  while (k.avail < count)
    if (!grow(k)) return false;
  return true;
}

// Moves the walk's position on, handing back the segments it leaves.
void advance(Walk& k, uint64_t count) {
  k.avail -= count;
  while (k.cur != nullptr) {
    size_t room = k.cur->length - k.off;
    if (count < room) {
      k.off += static_cast<size_t>(count);
      return;
    }
    count -= room;
    Segment* done = k.cur;
    k.cur = done->next;
    k.off = 0;
    if (k.cur == nullptr) k.last = nullptr;
    release_segment(*k.w, done);
  }
}

// Moves on by count bytes as the stream gives them, holding none of them: the data of an
// entry that is not written takes no memory, whatever its size claims.
bool skip(Walk& k, uint64_t count) {
  while (count > 0) {
    if (k.avail == 0 && !grow(k)) return false;
    const uint64_t n = count < k.avail ? count : k.avail;
    advance(k, n);
    count -= n;
  }
  return true;
}

// The segment holding the byte at bytes past the walk's position, and its offset there.
Segment* locate(const Walk& k, uint64_t at, size_t* offset_in) {
  Segment* s = k.cur;
  uint64_t offset = k.off + at;
  while (offset >= s->length) offset -= s->length, s = s->next;
  *offset_in = static_cast<size_t>(offset);
  return s;
}

// Copies count bytes of the window from at bytes past the position.
void copy_out(const Walk& k, uint64_t at, char* out, size_t count) {
  if (count == 0) return;
  size_t offset;
  Segment* s = locate(k, at, &offset);
  for (size_t done = 0; done < count; s = s->next, offset = 0) {
    size_t n = s->length - offset;
    if (n > count - done) n = count - done;
    memcpy(out + done, s->data + offset, n);
    done += n;
  }
}

void entry_name(Walk& k, const char* header) {
  k.name_too_long = k.pending_too_long;
  k.pending_too_long = false;
  if (k.pending[0] != 0 || k.name_too_long) {
    copy_text(k.name, kUtf8PathBytes, k.pending);
    k.pending[0] = 0;
    return;
  }
  size_t at = 0;
  if (memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
    at = strnlen(header + 345, 155);
    memcpy(k.name, header + 345, at);
    k.name[at++] = '/';
  }
  const size_t n = strnlen(header, 100);
  memcpy(k.name + at, header, n);
  k.name[at + n] = 0;
}

// The header's checksum, as GNU tar takes it: the sum of its bytes with the checksum field
// as blanks, counted unsigned or (as some old programs did) signed.
bool checksum_matches(const char* header) {
  uint64_t stored;
  if (!read_tar_number(header + 148, 8, &stored)) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

bool all_zero(const char* header) {
  for (size_t i = 0; i < kBlock; ++i)
    if (header[i] != 0) return false;
  return true;
}

// The data of a pax header or GNU long name, size bytes after the header: in place when it
// lies in one segment, else copied into scratch (kExtendedMost bytes, taken when first
// needed). Null when there is no memory.
const char* extended_data(Walk& k, uint64_t size, char** scratch) {
  Segment* s = k.cur;
  size_t at = k.off + kBlock;
  if (at == s->length) s = s->next, at = 0;
  if (at + size <= s->length) return reinterpret_cast<const char*>(s->data + at);
  if (*scratch == nullptr) *scratch = static_cast<char*>(malloc(kExtendedMost));
  if (*scratch == nullptr) return nullptr;
  copy_out(k, kBlock, *scratch, static_cast<size_t>(size));
  return *scratch;
}

// A pax header's "path=" and "size=" records are for the next entry.
bool read_pax_entry(Walk& k, uint64_t size, char** scratch) {
  if (size == 0) return true;
  const char* data = extended_data(k, size, scratch);
  if (data == nullptr) return false;
  PaxValues values;
  read_pax_values(data, static_cast<size_t>(size), k.pending, kUtf8PathBytes, &values);
  if (values.bad_size) return false;
  if (values.has_path) k.pending_too_long = values.path_length >= kUtf8PathBytes;
  if (values.has_size) {
    k.has_pending_size = true;
    k.pending_size = values.size;
  }
  return true;
}

// A GNU long name: the data up to its first zero byte.
bool read_long_name(Walk& k, uint64_t size, char** scratch) {
  const char* data = size > 0 ? extended_data(k, size, scratch) : "";
  if (data == nullptr) return false;
  const size_t n = strnlen(data, static_cast<size_t>(size));
  const size_t kept = n < kUtf8PathBytes - 1 ? n : kUtf8PathBytes - 1;
  memcpy(k.pending, data, kept);
  k.pending[kept] = 0;
  k.pending_too_long = n >= kUtf8PathBytes;
  return true;
}

enum class Target { kSkip, kNameless, kUnsafe, kTooLong, kTooDeep, kPlace };

// Whether the destination folder, a separator and a name of this length fit one path (as
// join_path makes it) without being cut.
bool destination_fits(const char* dest, size_t name_length) {
  const size_t d = strlen(dest);
  const size_t separator = d > 0 && (dest[d - 1] == '/' || dest[d - 1] == '\\') ? 0 : 1;
  return d + separator + name_length < kUtf8PathBytes;
}

// The name as the disk takes it: "." and empty components left out, one "/" between the
// others. Windows drops those too, so two spellings of one file become one name here, and
// the writer's lane and folder record see one path.
void normalise_name(char* name) {
  char* out = name;
  for (const char* part = name;;) {
    const size_t n = strcspn(part, "/\\");
    if (n > 0 && !(n == 1 && part[0] == '.')) {
      if (out != name) *out++ = '/';
      memmove(out, part, n);
      out += n;
    }
    if (part[n] == 0) break;
    part += n + 1;
  }
  *out = 0;
}

// The entry's name as it will be made, and whether it may be placed.
Target entry_target(Walk& k, char type) {
  size_t n = strlen(k.name);
  while (n > 0 && k.name[n - 1] == '/') k.name[--n] = 0;
  if (n > 0 && !tar_path_is_safe(k.name)) return Target::kUnsafe;
  normalise_name(k.name);
  // GNU tar takes an empty name for ".": nothing to make for a folder, no file to write.
  if (k.name[0] == 0) return is_file_type(type) ? Target::kNameless : Target::kSkip;
  // A path cut to fit would name another file: one Windows changes again, or one ending in "..".
  if (k.name_too_long || !destination_fits(k.dest, strlen(k.name))) return Target::kTooLong;
  if (folder_depth(k.name) > kMostFolderDepth) return Target::kTooDeep;
  return Target::kPlace;
}

// Hands count bytes of data from at bytes past the walk's position to the writer.
bool submit(Walk& k, char type, uint64_t at, uint64_t count, bool opens, bool closes) {
  Job* job = take_job(*k.w);
  if (job == nullptr) {
    walk_fail(k, kDamaged);
    return false;
  }
  job->type = type;
  job->opens = opens;
  job->closes = closes;
  join_path(job->path, sizeof job->path, k.dest, k.name);
  job->first = nullptr;
  job->offset = 0;
  job->length = count;
  if (count > 0) job->first = locate(k, at, &job->offset);
  submit_job(*k.w, job);
  return true;
}

// A large file, header and all, written piece by piece as the stream gives its data.
void stream_file(Walk& k, char type, uint64_t size, uint64_t padded) {
  advance(k, kBlock);
  bool opened = false;
  for (uint64_t left = size; left > 0;) {
    if (writing_failed(*k.w)) return;
    if (k.avail == 0 && !grow(k)) {
      if (opened) submit(k, type, 0, 0, false, true);
      return walk_fail(k, kCutShort);
    }
    const uint64_t n = left < k.avail ? left : k.avail;
    if (!submit(k, type, 0, n, !opened, n == left)) return;
    opened = true;
    advance(k, n);
    left -= n;
  }
  if (!need(k, padded - size)) return walk_fail(k, kCutShort);
  advance(k, padded - size);
}

// One entry after its header: false when the walk stops.
bool walk_entry(Walk& k, const char* header, uint64_t size, char** scratch) {
  const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
  const char type = header[156];
  if (type == 'x' || type == 'L' || type == 'g') {
    if (size > kExtendedMost) return walk_fail(k, kDamaged), false;
    if (!need(k, kBlock + padded)) return walk_fail(k, kCutShort), false;
    if (type == 'x' && !read_pax_entry(k, size, scratch)) return walk_fail(k, kDamaged), false;
    if (type == 'L' && !read_long_name(k, size, scratch)) return walk_fail(k, kDamaged), false;
    advance(k, kBlock + padded);
    return true;
  }
  switch (entry_target(k, type)) {
    case Target::kNameless: return walk_fail(k, kNameless), false;
    case Target::kUnsafe: return walk_fail(k, kOutside, k.name), false;
    case Target::kTooLong: return walk_fail(k, kTooLong, k.name), false;
    case Target::kTooDeep: return walk_fail(k, kTooDeep, k.name), false;
    case Target::kSkip: break;
    case Target::kPlace:
      if (is_file_type(type) && size > kStreamAbove) {
        stream_file(k, type, size, padded);
        return !k.failed;
      }
      if (is_file_type(type)) {
        if (!need(k, kBlock + padded)) return walk_fail(k, kCutShort), false;
        if (!submit(k, type, kBlock, size, true, true)) return false;
        advance(k, kBlock + padded);
        return true;
      }
      if (!submit(k, type, 0, 0, true, true)) return false;
      break;
  }
  // Folders, links, devices and the rest carry no file: their data goes by unheld.
  if (!skip(k, kBlock + padded)) return walk_fail(k, kCutShort), false;
  return true;
}

}  // namespace

const char kCutShort[] = "%s is cut short";
const char kDamaged[] = "%s couldn't be unpacked (its data is damaged)";

void format_with_paths(char* out, size_t size, const char* format, const char* path,
                       const char* second, bool second_is_path) {
  if (out == nullptr || size == 0) return;
  // The words: the format without its placeholders, and a second value that is no path.
  size_t words = strlen(format);
  for (const char* p = strstr(format, "%s"); p != nullptr; p = strstr(p + 2, "%s")) words -= 2;
  if (second != nullptr && !second_is_path) words += strlen(second);
  const int paths = second != nullptr && second_is_path ? 2 : 1;
  size_t room = size > words + paths ? (size - 1 - words) / paths : 1;
  if (room > kMessagePathSize) room = kMessagePathSize;
  char first_fit[kMessagePathSize + 1], second_fit[kMessagePathSize + 1];
  fit_path(first_fit, room + 1, path);
  if (second != nullptr && second_is_path) second = fit_path(second_fit, room + 1, second);
  format_into(out, size, format, first_fit, second != nullptr ? second : "");
}

void walk_tar(Walk& k) {
  char* scratch = nullptr;
  while (!writing_failed(*k.w)) {
    if (!need(k, kBlock)) break;
    const char* header = reinterpret_cast<const char*>(k.cur->data + k.off);
    // A zero block ends the archive, as in GNU tar; any other header must be whole.
    if (all_zero(header)) break;
    uint64_t size;
    if (!checksum_matches(header) || !read_tar_number(header + 124, 12, &size)) {
      walk_fail(k, kDamaged);
      break;
    }
    if (k.has_pending_size) {
      size = k.pending_size;
      k.has_pending_size = false;
    }
    entry_name(k, header);
    if (!walk_entry(k, header, size, &scratch)) break;
  }
  free(scratch);
}

}  // namespace targz_detail

namespace {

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

bool component_is_safe(const char* p, size_t n) {
  if (n == 0 || (n == 1 && p[0] == '.')) return true;
  if (n == 2 && p[0] == '.' && p[1] == '.') return false;
  // Windows drops a final dot or blank, so the file would take another name.
  if (p[n - 1] == '.' || p[n - 1] == ' ') return false;
  return !is_windows_device_name(p, n, true);
}

}  // namespace

uint64_t read_octal(const char* field, size_t width) {
  uint64_t value = 0;
  return read_tar_number(field, width, &value) ? value : 0;
}

bool read_tar_number(const char* field, size_t width, uint64_t* value) {
  *value = 0;
  if (width > 0 && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    // GNU base-256: the bits after the marker, big-endian; the next bit is the sign.
    const unsigned char first = static_cast<unsigned char>(field[0]);
    if (first & 0x40) return false;
    uint64_t v = first & 0x3F;
    for (size_t i = 1; i < width; ++i) {
      if (v > (UINT64_MAX >> 8)) return false;
      v = v << 8 | static_cast<unsigned char>(field[i]);
    }
    *value = v;
    return true;
  }
  size_t i = 0;
  while (i < width && (field[i] == 0 || field[i] == ' ')) ++i;
  uint64_t v = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + static_cast<uint64_t>(field[i] - '0');
  *value = v;
  return true;
}

bool tar_path_is_safe(const char* name) {
  if (name[0] == 0 || name[0] == '/' || name[0] == '\\') return false;
  if (strchr(name, ':') != nullptr) return false;
  for (const char* component = name;;) {
    const size_t n = strcspn(component, "/\\");
    if (!component_is_safe(component, n)) return false;
    if (component[n] == 0) return true;
    component += n + 1;
  }
}

void read_pax_values(const char* data, size_t size, char* name, size_t name_size, PaxValues* values) {
  size_t at = 0;
  while (at < size) {
    const char* blank = static_cast<const char*>(memchr(data + at, ' ', size - at));
    if (blank == nullptr) break;
    long long length = bounded_atol(data + at, size - at);
    if (length < 1 || static_cast<unsigned long long>(length) > size - at) break;
    const size_t end = at + static_cast<size_t>(length);
    const size_t keyword = static_cast<size_t>(blank - data) + 1;
    // The keyword, "=" and the record's final line feed must all lie inside the record.
    if (keyword + 5 < end && memcmp(data + keyword, "path=", 5) == 0) {
      size_t value = keyword + 5;
      size_t n = end - 1 - value;
      values->has_path = true;
      values->path_length = n;
      if (name_size > 0) {
        if (n > name_size - 1) n = name_size - 1;
        memcpy(name, data + value, n);
        name[n] = 0;
      }
    } else if (keyword + 5 < end && memcmp(data + keyword, "size=", 5) == 0) {
      const size_t value = keyword + 5;
      values->has_size = parse_decimal(data + value, end - 1 - value, &values->size);
      values->bad_size = !values->has_size;
    }
    at = end;
  }
}

bool read_pax_path(const char* data, size_t size, char* name, size_t name_size) {
  PaxValues values;
  read_pax_values(data, size, name, name_size, &values);
  return values.has_path;
}
