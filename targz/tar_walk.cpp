#include "targz/tar_walk.h"

#include <cstdlib>
#include <cstring>

#include "common/device_names.h"
#include "common/fs.h"
#include "common/text.h"

namespace targz_detail {

namespace {

// Larger files are written as their data comes instead of being held whole first.
constexpr uint64_t kStreamAbove = 1 << 20;

void walk_fail(Walk& k, const char* format, const char* a, const char* b = nullptr) {
  format_into(k.message, sizeof k.message, format, a, b);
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

void entry_name(const char* header, char* pending, char* name) {
  if (pending[0] != 0) {
    copy_text(name, kUtf8PathBytes, pending);
    pending[0] = 0;
    return;
  }
  size_t at = 0;
  if (memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
    at = strnlen(header + 345, 155);
    memcpy(name, header + 345, at);
    name[at++] = '/';
  }
  const size_t n = strnlen(header, 100);
  memcpy(name + at, header, n);
  name[at + n] = 0;
}

// The pax header's "path=" record becomes the pending name. Its data is read in place when
// it lies in one segment.
void read_pax_entry(Walk& k, uint64_t size) {
  if (size == 0) return;
  Segment* s = k.cur;
  size_t at = k.off + kBlock;
  if (at == s->length) s = s->next, at = 0;
  if (at + size <= s->length) {
    read_pax_path(reinterpret_cast<const char*>(s->data + at), static_cast<size_t>(size), k.pending, kUtf8PathBytes);
    return;
  }
  char* data = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (data == nullptr) return;
  copy_out(k, kBlock, data, static_cast<size_t>(size));
  read_pax_path(data, static_cast<size_t>(size), k.pending, kUtf8PathBytes);
  free(data);
}

enum class Target { kSkip, kUnsafe, kPlace };

// Whether the destination folder, a separator and a name of this length fit one path (as
// join_path makes it) without being cut.
bool destination_fits(const char* dest, size_t name_length) {
  const size_t d = strlen(dest);
  const size_t separator = d > 0 && (dest[d - 1] == '/' || dest[d - 1] == '\\') ? 0 : 1;
  return d + separator + name_length < kUtf8PathBytes;
}

// The entry's name without its final slashes, and whether it may be placed.
Target entry_target(Walk& k) {
  size_t n = strlen(k.name);
  while (n > 0 && k.name[n - 1] == '/') k.name[--n] = 0;
  if (n == 0) return Target::kSkip;
  // A path cut to fit would name another file: one Windows changes again, or one ending in "..".
  return tar_path_is_safe(k.name) && destination_fits(k.dest, n) ? Target::kPlace : Target::kUnsafe;
}

// Hands count bytes of data from at bytes past the walk's position to the writer.
bool submit(Walk& k, char type, uint64_t at, uint64_t count, bool opens, bool closes) {
  Job* job = take_job(*k.w);
  if (job == nullptr) {
    walk_fail(k, "%s couldn't be unpacked (its data is damaged)", k.archive);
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
      return walk_fail(k, "%s is cut short", k.archive);
    }
    const uint64_t n = left < k.avail ? left : k.avail;
    if (!submit(k, type, 0, n, !opened, n == left)) return;
    opened = true;
    advance(k, n);
    left -= n;
  }
  if (!need(k, padded - size)) return walk_fail(k, "%s is cut short", k.archive);
  advance(k, padded - size);
}

}  // namespace

void walk_tar(Walk& k) {
  while (!writing_failed(*k.w)) {
    if (!need(k, kBlock)) return;
    const char* header = reinterpret_cast<const char*>(k.cur->data + k.off);
    if (header[0] == 0) return;
    const uint64_t size = read_octal(header + 124, 12);
    const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    const char type = header[156];
    const bool streamed = is_file_type(type) && size > kStreamAbove;
    if (!streamed && !need(k, kBlock + padded)) return walk_fail(k, "%s is cut short", k.archive);
    entry_name(header, k.pending, k.name);
    if (type == 'x') {
      read_pax_entry(k, size);
    } else if (type == 'L') {
      size_t n = size < kUtf8PathBytes - 1 ? static_cast<size_t>(size) : kUtf8PathBytes - 1;
      copy_out(k, kBlock, k.pending, n);
      k.pending[n] = 0;
    } else if (type != 'g') {
      const Target target = entry_target(k);
      // A streamed entry is checked for its whole length only now, as the others were.
      if (target != Target::kPlace && streamed && !need(k, kBlock + padded))
        return walk_fail(k, "%s is cut short", k.archive);
      if (target == Target::kUnsafe)
        return walk_fail(k, "%s holds a file outside its folder: %s", k.archive, k.name);
      if (target == Target::kPlace && streamed) {
        stream_file(k, type, size, padded);
        if (k.failed) return;
        continue;
      }
      if (target == Target::kPlace && !submit(k, type, kBlock, is_file_type(type) ? size : 0, true, true)) return;
    }
    advance(k, kBlock + padded);
  }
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
  size_t i = 0;
  while (i < width && (field[i] == 0 || field[i] == ' ')) ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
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
