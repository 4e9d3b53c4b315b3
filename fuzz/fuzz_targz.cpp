// unpack_tar_gz on arbitrary bytes, in memory: the archive is read from the input and the
// folders and files go to a sink that only checks where they would land. The first byte
// picks the form: odd, the rest is the archive file as it stands (the gzip header walk and
// inflating); even, the rest is tar data wrapped here in a gzip member of stored blocks (so
// mutations reach the tar walk). With bit 1 set, the files go through writers' queues, two of
// them when bit 2 is set too, run in turn on this thread: the order, hand-overs and memory of
// the writer threads, without the threads (starting and joining one costs more than the rest
// of an input; their interleaving is the unit tests' part). Whatever the input, nothing may
// land outside the destination folder or under a name Windows would change.
//
// Each input's cost is its inflating (done twice: first here, to judge the input) and its
// entries, and libFuzzer's own bookkeeping grows with the features one input reaches. So this
// target takes none that inflates to more than 128 KiB or holds more than 32 entries: enough
// for the writers' queues to fill and run several times (every 8 entries), for data to span
// segments, and for a header to claim a file larger than the unpacker holds whole (streamed
// in pieces, then cut short). The full window of segments, the job slots running out and
// whole streamed files are the unit tests' part. The harness's own helpers are left out of
// the coverage (NOT_COVERED): their branches say nothing about the unpacker.
#include <sanitizer/asan_interface.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/limits.h"
#include "targz/targz.h"

#define NOT_COVERED __attribute__((no_sanitize("coverage")))

namespace {

const char kDest[] = "/fuzz/out";
constexpr uint64_t kMostInflated = 128 << 10;
constexpr uint64_t kMostEntries = 32;

NOT_COVERED std::string gzip_stored(const uint8_t* data, size_t size) {
  std::string g = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, 3};
  size_t at = 0;
  do {
    size_t n = size - at < 65535 ? size - at : 65535;
    g += static_cast<char>(at + n == size ? 1 : 0);
    g += static_cast<char>(n & 0xFF);
    g += static_cast<char>(n >> 8);
    g += static_cast<char>(~n & 0xFF);
    g += static_cast<char>((~n >> 8) & 0xFF);
    g.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
  } while (at < size);
  g.append(4, '\0');
  for (int i = 0; i < 4; ++i) g += static_cast<char>(size >> (8 * i));
  return g;
}

// Where the DEFLATE data of a gzip file starts (RFC 1952, the header fields the unpacker
// skips), or 0 when the header runs past the end.
NOT_COVERED size_t deflate_start(const std::string& g) {
  if (g.size() < 10) return 0;
  const int flags = static_cast<unsigned char>(g[3]);
  size_t at = 10;
  if (flags & 0x04) {
    if (at + 2 > g.size()) return 0;
    at += 2 + (static_cast<unsigned char>(g[at]) | static_cast<unsigned char>(g[at + 1]) << 8);
  }
  for (int field : {0x08, 0x10}) {
    if (!(flags & field)) continue;
    const size_t end = at < g.size() ? g.find('\0', at) : std::string::npos;
    if (end == std::string::npos) return 0;
    at = end + 1;
  }
  if (flags & 0x02) at += 2;
  return at < g.size() ? at : 0;
}

// The tar headers in a stream of tar data, counted as the unpacker walks them: a header, its
// data rounded up to whole blocks, the next header, until a block starting with 0 or the end.
struct HeaderCount {
  uint64_t next = 0;  // where the next header starts
  uint64_t headers = 0;
  bool ended = false;

  // The data from at (a multiple of 512) on.
  NOT_COVERED void feed(const unsigned char* data, size_t length, uint64_t at) {
    while (!ended && next >= at && next + 512 <= at + length) {
      const char* header = reinterpret_cast<const char*>(data + (next - at));
      if (header[0] == 0 && memcmp(header, header + 1, 511) == 0) {
        ended = true;
        break;
      }
      ++headers;
      const uint64_t size = read_octal(header + 124, 12);
      next += 512 + (size + 511) / 512 * 512;
    }
  }
};

// How much tar data the archive holds (counted up to just past kMostInflated) and how many
// headers (up to just past kMostEntries).
struct TarMeasure {
  uint64_t bytes = 0;
  uint64_t headers = 0;
};

NOT_COVERED TarMeasure measure_tar(const std::string& g, bool stored, const uint8_t* tar, size_t tar_size) {
  HeaderCount count;
  TarMeasure m;
  if (stored) {
    count.feed(tar, tar_size, 0);
    m.bytes = tar_size;
    m.headers = count.headers;
    return m;
  }
  const size_t start = deflate_start(g);
  if (start == 0) return m;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return m;
  // A whole number of blocks, so that no header straddles two pieces.
  static unsigned char scratch[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(g.data() + start));
  z.avail_in = static_cast<uInt>(g.size() - start);
  int r = Z_OK;
  while (r == Z_OK && m.bytes <= kMostInflated && count.headers <= kMostEntries) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    r = inflate(&z, Z_NO_FLUSH);
    const size_t made = sizeof scratch - z.avail_out;
    count.feed(scratch, made, m.bytes);
    m.bytes += made;
    if (r == Z_BUF_ERROR || (r == Z_OK && z.avail_out == sizeof scratch)) break;
  }
  inflateEnd(&z);
  m.headers = count.headers;
  return m;
}

NOT_COVERED int64_t read_memory(void* context, void* buffer, size_t count, uint64_t offset) {
  const std::string& bytes = *static_cast<const std::string*>(context);
  if (offset >= bytes.size()) return 0;
  size_t n = bytes.size() - offset < count ? bytes.size() - offset : count;
  memcpy(buffer, bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

[[noreturn]] void escaped(const char* path, const char* why) {
  fprintf(stderr, "%s: %s\n", why, path);
  abort();
}

// The path must be the destination, or it, a separator and parts that never climb above it.
NOT_COVERED void check_inside(const char* path) {
  const size_t n = sizeof kDest - 1;
  if (strcmp(path, kDest) == 0) return;  // the parent of a file at the top
  if (strncmp(path, kDest, n) != 0 || path[n] != '/') escaped(path, "not under the destination");
  const char* rest = path + n + 1;
  if (rest[0] == '/' || strchr(rest, ':') != nullptr) escaped(path, "rooted or with a drive");
  int depth = 0;
  for (const char* part = rest;;) {
    const char* end = part + strcspn(part, "/\\");
    size_t len = static_cast<size_t>(end - part);
    if (len == 2 && part[0] == '.' && part[1] == '.') {
      if (--depth < 0) escaped(path, "climbs out of the destination");
    } else if (len > 0 && !(len == 1 && part[0] == '.')) {
      if (part[len - 1] == '.' || part[len - 1] == ' ') escaped(path, "a name Windows shortens");
      ++depth;
    }
    if (*end == 0) break;
    part = end + 1;
  }
}

NOT_COVERED int sink_make_dir(void*, const char* path, bool* made) {
  check_inside(path);
  *made = true;
  return 0;
}

NOT_COVERED int sink_open(void* context, const char* path, int* handle, bool* made) {
  check_inside(path);
  if (made != nullptr) *made = true;
  *handle = ++*static_cast<std::atomic<int>*>(context);
  return 0;
}

NOT_COVERED int sink_write(void*, int, const void* data, size_t count) {
  // Every byte handed over must lie in live memory (the tar data, never past it or freed).
  if (void* bad = __asan_region_is_poisoned(const_cast<void*>(data), count)) {
    __asan_describe_address(bad);
    abort();
  }
  return 0;
}

NOT_COVERED int sink_close(void*, int) { return 0; }

// What a failed unpack removes must be something it made inside the destination.
NOT_COVERED int sink_remove(void*, const char* path) {
  check_inside(path);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                          : gzip_stored(data + 1, size - 1);
  if (bytes.size() < 19) return 0;  // the file-size check comes before the reading
  const TarMeasure tar = measure_tar(bytes, !(data[0] & 1), data + 1, size - 1);
  if (tar.bytes > kMostInflated || tar.headers > kMostEntries) return 0;
  const TarGzInput input{const_cast<std::string*>(&bytes), bytes.size(), read_memory};
  std::atomic<int> handles{0};
  const int writers = (data[0] & 2) ? (1 + ((data[0] >> 2) & 1)) | kTarInTurn : 0;
  const TarSink sink{&handles, sink_make_dir, sink_open, sink_write, sink_close, sink_remove};
  char message[kMessageBytes];
  message[0] = 0;
  int rc = unpack_tar_gz_from("in.tar.gz", input, kDest, sink, writers, message, sizeof message);
  if ((rc != 0 && rc != -1) || (rc == -1 && message[0] == 0)) abort();
  return 0;
}
