#include "common/fs.h"

#include <cerrno>
#include <cstring>

#include "common/limits.h"
#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "common/win_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>
#endif

static bool is_sep(char c) { return c == '/' || c == '\\'; }

void join_path(char* buffer, size_t size, const char* folder, const char* name) {
  if (buffer == nullptr || size == 0) return;
  size_t n = strlen(folder);
  const char* sep = (n > 0 && is_sep(folder[n - 1])) ? "" : "/";
  format_into(buffer, size, "%s%s%s", folder, sep, name);
  for (char* p = buffer; *p; ++p)
    if (is_sep(*p)) *p = kPathSeparator;
}

#ifdef _WIN32

// UTF-8 paths of the setup and disc-image code are at most 4095 bytes; kWidePathUnits holds
// any of them in the long form, which every file call here gets.
static bool widen(const char* path, wchar_t* out, int cap) {
  if (widen_path(path, out, cap) != 0) {
    errno = ENOENT;
    return false;
  }
  return true;
}

FILE* open_utf8(const char* path, const char* mode) {
  wchar_t wpath[kWidePathUnits], wmode[16];
  if (!widen(path, wpath, kWidePathUnits) || utf8_to_wide(mode, wmode, 16) != 0) return nullptr;
  return _wfopen(wpath, wmode);
}

static DWORD attributes(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wpath);
}

bool is_file(const char* path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_dir(const char* path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static void create_one_dir(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (widen(path, wpath, kWidePathUnits)) CreateDirectoryW(wpath, nullptr);
}

int open_read_fd(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return -1;
  return _wopen(wpath, _O_RDONLY | _O_BINARY);
}

int64_t file_size_fd(int fd) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t read_at_fd(int fd, void* buffer, size_t count, uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  if (count > 0x40000000u) count = 0x40000000u;
  return _read(fd, buffer, static_cast<unsigned>(count));
}

void close_fd(int fd) { _close(fd); }

int open_write_fd(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return -1;
  return _wopen(wpath, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int64_t write_fd(int fd, const void* buffer, size_t count) {
  if (count > 0x40000000u) count = 0x40000000u;
  return _write(fd, buffer, static_cast<unsigned>(count));
}

int close_write_fd(int fd) { return _close(fd) == 0 ? 0 : -1; }

int make_dir(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return -1;
  return _wmkdir(wpath) == 0 ? 0 : -1;
}

int64_t free_space(const char* path) {
  wchar_t wpath[kWidePathUnits];
  ULARGE_INTEGER avail;
  if (!widen(path, wpath, kWidePathUnits) || !GetDiskFreeSpaceExW(wpath, &avail, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(avail.QuadPart);
}

int file_state_fd(int fd, FileState* identity) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  FILE_BASIC_INFO basic;
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandle(file, &info))
    return -1;
  FILE_ID_INFO ids;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &ids, sizeof ids)) {
    identity->volume = ids.VolumeSerialNumber;
    memcpy(identity->file_id, ids.FileId.Identifier, sizeof identity->file_id);
  } else {  // volumes without 128-bit ids (FAT)
    identity->volume = info.dwVolumeSerialNumber;
    identity->file_id[0] = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->file_id[1] = 0;
  }
  identity->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity->write_time = basic.LastWriteTime.QuadPart;
  identity->change_time = basic.ChangeTime.QuadPart;
  return 0;
}

int64_t file_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

#else

FILE* open_utf8(const char* path, const char* mode) { return fopen(path, mode); }

bool is_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static void create_one_dir(const char* path) { mkdir(path, 0777); }

int open_read_fd(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int64_t file_size_fd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t read_at_fd(int fd, void* buffer, size_t count, uint64_t offset) {
  if (count > 0x40000000u) count = 0x40000000u;
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

void close_fd(int fd) { close(fd); }

int open_write_fd(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int64_t write_fd(int fd, const void* buffer, size_t count) {
  if (count > 0x40000000u) count = 0x40000000u;
  return write(fd, buffer, count);
}

int close_write_fd(int fd) { return close(fd) == 0 ? 0 : -1; }

int make_dir(const char* path) { return mkdir(path, 0777) == 0 ? 0 : -1; }

int64_t free_space(const char* path) {
  struct statvfs st;
  if (statvfs(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int file_state_fd(int fd, FileState* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->file_id[0] = static_cast<uint64_t>(st.st_ino);
  identity->file_id[1] = 0;
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->write_time = st.st_mtim.tv_sec * kFileTicksPerSecond + st.st_mtim.tv_nsec;
  identity->change_time = st.st_ctim.tv_sec * kFileTicksPerSecond + st.st_ctim.tv_nsec;
  return 0;
}

int64_t file_time_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * kFileTicksPerSecond + now.tv_nsec;
}

#endif

int make_dirs(const char* path) {
  size_t n = strlen(path);
  if (n > kUtf8PathBytes - 1) return -1;
  char prefix[kUtf8PathBytes];
  memcpy(prefix, path, n + 1);
  for (size_t i = 1; i < n; ++i) {
    if (!is_sep(path[i])) continue;
    // Never on a drive alone such as "C:".
    if (i == 2 && path[1] == ':') continue;
    prefix[i] = '\0';
    create_one_dir(prefix);
    prefix[i] = path[i];
  }
  create_one_dir(path);
  return is_dir(path) ? 0 : -1;
}

uint64_t file_size_or_zero(const char* path) {
  const int fd = open_read_fd(path);
  if (fd < 0) return 0;
  const int64_t size = file_size_fd(fd);
  close_fd(fd);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

int write_text_file(const char* path, const char* text) {
  FILE* f = open_utf8(path, "wb");
  if (f == nullptr) return -1;
  size_t n = strlen(text);
  errno = 0;
  bool ok = fwrite(text, 1, n, f) == n;
  int error = errno;
  if (fclose(f) != 0) {
    ok = false;
    if (error == 0) error = errno;
  }
  if (ok) return 0;
  // A short write or close that left no reason behind still must not print a stale one.
  errno = error != 0 ? error : EIO;
  return -1;
}
