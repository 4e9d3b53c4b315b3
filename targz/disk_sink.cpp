// The disk as the unpacker's input and its sink, through common/fs.h: unpack_tar_gz.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#ifdef _WIN32
#include "common/tree.h"
#else
#include <ftw.h>
#endif
#include "common/text.h"
#include "targz/disk_reason.h"
#include "targz/gzip_stream.h"
#include "targz/tar_walk.h"
#include "targz/targz.h"

namespace {

// Writer threads for files on disk. Measured under Wine on a Python-like tree of 4,800 entries:
// one takes 2.14 s, two 1.75 to 1.98 s, four 1.86 s; natively, where inflating is the cost,
// two match one.
constexpr int kDiskWriters = 2;

// Tried first, looked up only when that fails: most folders an unpack meets are new.
int disk_make_dir(void*, const char* path, bool* made) {
  errno = 0;
  if (make_dir(path) == 0) {
    *made = true;
    return 0;
  }
  const int error = errno != 0 ? errno : ENOENT;
  note_disk_failure();
  *made = false;
  if (is_dir(path)) return 0;
  return error == EEXIST ? ENOTDIR : error;
}

int disk_open(void*, const char* path, int* handle, bool* made) {
  if (made != nullptr) *made = !is_file(path);
  errno = 0;
  *handle = open_write_fd(path);
  if (*handle >= 0) return 0;
  note_disk_failure();
  return errno != 0 ? errno : ENOENT;
}

int disk_write(void*, int handle, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    errno = 0;
    int64_t n = write_fd(handle, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note_disk_failure();
      return errno != 0 ? errno : EIO;
    }
    // A write that takes nothing and names no error: the volume has no room left (the
    // Windows run-time library says the same).
    if (n == 0) return ENOSPC;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int disk_close(void*, int handle) {
  errno = 0;
  if (close_write_fd(handle) == 0) return 0;
  note_disk_failure();
  return errno != 0 ? errno : EIO;
}

#ifndef _WIN32
void describe(void*, int error, char* out, size_t size) { copy_text(out, size, strerror(error)); }
#else
void describe(void*, int error, char* out, size_t size) { disk_failure_words(error, out, size); }
#endif

int disk_remove(void*, const char* path) {
#ifdef _WIN32
  return remove_tree(path) == 0 ? 0 : EACCES;
#else
  // Deepest first, links as links, a few folders open at a time: a tree may be thousands of
  // folders deep.
  const int walked = nftw(path, [](const char* entry, const struct stat*, int, struct FTW*) {
    return remove(entry) == 0 ? 0 : errno;
  }, 16, FTW_DEPTH | FTW_PHYS);
  return walked == 0 ? 0 : walked > 0 ? walked : errno;
#endif
}

struct DiskInput {
  int fd;
};

int64_t disk_read(void* context, void* buffer, size_t count, uint64_t offset) {
  int fd = static_cast<DiskInput*>(context)->fd;
  size_t done = 0;
  while (done < count) {
    int64_t n = read_at_fd(fd, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done > 0 ? static_cast<int64_t>(done) : -1;
}

}  // namespace

int unpack_tar_gz(const char* archive, const char* dest, char* message, size_t size,
                  const volatile int32_t* cancel) {
  DiskInput file{open_read_fd(archive)};
  if (file.fd < 0) {
    const int error = errno;
    return targz_detail::format_with_paths(message, size, "couldn't open %s: %s", archive, strerror(error)), -1;
  }
  // Sizes of 2 GiB or more count as empty, as unreadable ones do.
  int64_t length = file_size_fd(file.fd);
  if (length < static_cast<int64_t>(targz_detail::kSmallestGzip) || length > INT32_MAX) {
    close_fd(file.fd);
    return targz_detail::format_with_paths(message, size, "%s is empty", archive), -1;
  }
  const TarGzInput input{&file, static_cast<uint64_t>(length), disk_read, cancel};
  const TarSink disk{nullptr, disk_make_dir, disk_open, disk_write, disk_close, disk_remove, describe};
  int result = unpack_tar_gz_from(archive, input, dest, disk, kDiskWriters, message, size);
  close_fd(file.fd);
  return result;
}
