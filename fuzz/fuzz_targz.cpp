// unpack_tar_gz on arbitrary bytes, in memory: the archive is read from the input and the
// folders and files go to a sink that only checks where they would land. The first byte
// picks the form: odd, the rest is the archive file as it stands (the gzip header walk and
// inflating); even, the rest is tar data wrapped here in a gzip member of stored blocks (so
// mutations reach the tar walk). With bits 1 and 2 both set, the files are made on writer
// threads, two of them when bit 3 is set too (a thread per input costs more than the rest of
// the input, so most inputs run without). Whatever
// the input, nothing may land outside the destination folder or under a name Windows would
// change.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/limits.h"
#include "setup/targz.h"

namespace {

const char kDest[] = "/fuzz/out";

std::string gzip_stored(const uint8_t* data, size_t size) {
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

int64_t read_memory(void* context, void* buffer, size_t count, uint64_t offset) {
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
void check_inside(const char* path) {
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

int sink_make_dirs(void*, const char* path) {
  check_inside(path);
  return 0;
}

int sink_open(void* context, const char* path, int* handle) {
  check_inside(path);
  *handle = ++*static_cast<std::atomic<int>*>(context);
  return 0;
}

int sink_write(void*, int, const void* data, size_t count) {
  // Touch every byte handed over, so that a piece outside the tar data trips the sanitizer.
  volatile unsigned char sum = 0;
  for (size_t i = 0; i < count; ++i) sum = sum + static_cast<const unsigned char*>(data)[i];
  return 0;
}

int sink_close(void*, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                          : gzip_stored(data + 1, size - 1);
  if (bytes.size() < 19) return 0;  // the file-size check comes before the reading
  const TarGzInput input{const_cast<std::string*>(&bytes), bytes.size(), read_memory};
  std::atomic<int> handles{0};
  const int writers = (data[0] & 6) == 6 ? 1 + ((data[0] >> 3) & 1) : 0;
  const TarSink sink{&handles, sink_make_dirs, sink_open, sink_write, sink_close};
  char message[kMessageBytes];
  message[0] = 0;
  int rc = unpack_tar_gz_from("in.tar.gz", input, kDest, sink, writers, message, sizeof message);
  if ((rc != 0 && rc != -1) || (rc == -1 && message[0] == 0)) abort();
  return 0;
}
