/*
 * Gives the portable code one set of path, file and folder calls, with a Win32 and C run-time body
 * and a POSIX body for most of them and shared code after the split. On Windows a UTF-8 path is
 * turned into long-form UTF-16 first, and a path that fails to convert ends the call before the
 * system sees it. Descriptors opened here go back to the read, write, size and identity calls and
 * then to the matching close. Whole-file writes run one way on both systems: name a temporary
 * file, fill it, flush, close, then swap it in or remove it.
 */
#include "common/fs.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "common/limits.h"
#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "common/file_retry.h"
#include "common/wide_text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>
#endif

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// At every step at most size - 1 bytes are used, which leaves room for the terminator. With a size
// of 8, folder "C:\ab" and name "file" on Windows, 5 bytes are copied, the separator makes 6, one
// byte of the name still fits, and the result is "C:\ab\f".
void join_path(char* buffer, size_t size, const char* folder, const char* name) {
  if (buffer == nullptr || size == 0) return;
  // Copies and library searches, not a test per character: this runs for every file of an
  // unpack.
  const size_t n = strlen(folder);
  // The test for an empty folder comes first, since folder[n - 1] would otherwise read before the
  // string.
  const bool needs_separator = n == 0 || !is_sep(folder[n - 1]);
  size_t at = n < size - 1 ? n : size - 1;
  memmove(buffer, folder, at);
  if (needs_separator && at < size - 1) buffer[at++] = kPathSeparator;
  const size_t m = strnlen(name, size - 1 - at);
  memmove(buffer + at, name, m);
  buffer[at + m] = '\0';
  const char other = kPathSeparator == '/' ? '\\' : '/';
  for (char* p = strchr(buffer, other); p != nullptr; p = strchr(p + 1, other)) *p = kPathSeparator;
}

#ifdef _WIN32

// UTF-8 paths of the setup and disc-image code are at most 4095 bytes; kWidePathUnits holds
// any of them in the long form, which every file call here gets.
static bool widen(const char* path, wchar_t* out, int cap) {
  // The conversion is no run-time call that can be counted on to set errno, so it is set here;
  // callers that report errno would otherwise show an older failure.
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

int64_t read_file_head(const char* path, void* buffer, size_t size, char* reason,
                       size_t reason_size) {
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  wchar_t wpath[kWidePathUnits];
  // Stands as the reason when the path does not convert and no system call gets to run.
  DWORD error = ERROR_FILE_NOT_FOUND;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (widen_path(path, wpath, kWidePathUnits) == 0) {
    // Shared every way: a reader that holds the file open for its own reasons is no fault here.
    file = CreateFileW(wpath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  size_t total = 0;
  if (file != INVALID_HANDLE_VALUE) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    DWORD got = 0;
    // Starts as TRUE so that a size of 0, which never enters the loop, counts as a read of 0 bytes
    // and not as a failure.
    BOOL ok = TRUE;
    // One call may return less than was asked for, so reading goes on until the buffer is full, a
    // successful read gives 0 bytes (end of file), or a read fails. After a failure the bytes
    // already read are not reported.
    while (total < size &&
           (ok = ReadFile(file, bytes + total, static_cast<DWORD>(size - total), &got, nullptr)) &&
           got > 0)
      total += got;
    // Taken before CloseHandle, which may replace the thread's last error.
    if (!ok) error = GetLastError();
    CloseHandle(file);
    if (ok) return static_cast<int64_t>(total);
  }
  describe_system_error(reason, reason_size, static_cast<unsigned long>(error));
  return -1;
}

// A path that does not convert gives the same value as one that does not exist, so is_file and
// is_dir answer false for both.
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
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included; without the first test
  // a missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The unused first parameter gives this the shape for_each_parent calls. The outcome is dropped
// because a parent that already exists fails here too; make_dirs checks the final result instead.
static void create_one_dir(void*, const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (widen(path, wpath, kWidePathUnits)) CreateDirectoryW(wpath, nullptr);
}

// A visitor's answer is handed back as it is, so visitors should not use -1, which callers read as
// a folder that can't be listed.
int list_folder(const char* folder, int (*visit)(void*, const char*, bool), void* context) {
  char pattern[kUtf8PathBytes];
  join_path(pattern, sizeof pattern, folder, "*");
  wchar_t wpattern[kWidePathUnits];
  if (!widen(pattern, wpattern, kWidePathUnits)) return -1;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wpattern, &found);
  if (find == INVALID_HANDLE_VALUE) return -1;
  int answer = 0;
  do {
    // In a do-while loop, continue jumps to the condition, so the search still moves to the next
    // entry. The answer is still 0 at that point, as the loop would have ended otherwise.
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    char name[kUtf8PathBytes];
    if (wide_to_utf8(found.cFileName, name, sizeof name) != 0) continue;
    answer = visit(context, name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (answer == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return answer;
}

int open_read_fd(const char* path) {
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return -1;
  // Without _O_BINARY the run time would turn CR LF into LF and stop at a Ctrl-Z byte, and the
  // counts and offsets would no longer match the file.
  return _wopen(wpath, _O_RDONLY | _O_BINARY);
}

int64_t file_size_fd(int fd) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t read_at_fd(int fd, void* buffer, size_t count, uint64_t offset) {
  // Seek and read are two steps on the descriptor's one position, so calls on the same descriptor
  // must not overlap. The POSIX body uses pread, which leaves the position alone.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  // _read returns an int, so a count above its range could not be reported. A request for 3 GiB
  // yields at most 1 GiB, and the caller asks again for the rest.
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
  // Negative when the descriptor has no position, as with a pipe; progress can't be measured then,
  // and the result of _write is returned unchanged.
  const __int64 before = _telli64(fd);
  const int written = _write(fd, buffer, static_cast<unsigned>(count));
  if (written >= 0 || errno == ENOSPC || before < 0) return written;
  // A write that only partly fits may land some bytes and still report a failure with a reason
  // of its own (Wine's run time gives EINVAL). What landed counts as written, so the caller
  // retries the remainder, and that write tells the true reason (ENOSPC on a full disk).
  const int error = errno;
  // If the position was 1000, 500 bytes were asked for and it is now 1200, the answer is 200 and
  // the caller still has 300 to write. With no progress the saved errno is put back, since asking
  // for the position may have changed it.
  const __int64 after = _telli64(fd);
  if (after > before && after - before < static_cast<__int64>(count)) return after - before;
  errno = error;
  return -1;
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
  // The first result is what the calling user may still use, which a quota can make less than the
  // volume's free total.
  if (!widen(path, wpath, kWidePathUnits) || !GetDiskFreeSpaceExW(wpath, &avail, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(avail.QuadPart);
}

int64_t free_space_for(const char* path, char* volume, size_t volume_size) {
  if (volume != nullptr && volume_size > 0) volume[0] = '\0';
  wchar_t wpath[kWidePathUnits];
  if (!widen(path, wpath, kWidePathUnits)) return -1;
  // Up to the nearest folder that exists: the target of an unpack is made only after the check.
  for (;;) {
    // Each round that finds no folder drops the last component: "\\?\C:\new\app" becomes
    // "\\?\C:\new" and then "\\?\C:\", whose backslash stays because "C:" alone does not name the
    // root.
    const DWORD a = GetFileAttributesW(wpath);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) break;
    wchar_t* cut = wcsrchr(wpath, L'\\');
    // Nothing is left to cut when the path already ends in its backslash, or when the cut would
    // reach into the leading "\\" or "\\?\". The test against wpath comes before the ones that
    // read cut[-1], which would lie outside the buffer.
    if (cut == nullptr || cut[1] == 0 || cut == wpath || cut[-1] == L'\\' || cut[-1] == L'?')
      return -1;
    if (cut[-1] == L':') cut[1] = 0;  // a drive's root keeps its backslash
    else *cut = 0;
  }
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(wpath, &avail, nullptr, nullptr)) return -1;
  wchar_t root[kWidePathUnits];
  // The name is an extra: if the system can't give it, volume stays empty and the free bytes are
  // still returned.
  if (volume != nullptr && volume_size > 0 && GetVolumePathNameW(wpath, root, kWidePathUnits)) {
    // Shown to the user: without the long form's prefix and the final backslash.
    ordinary_path_form(root, root, kWidePathUnits);
    size_t n = wcslen(root);
    if (n > 1 && root[n - 1] == L'\\') root[n - 1] = 0;
    wide_to_utf8(root, volume, static_cast<int>(volume_size));
  }
  return static_cast<int64_t>(avail.QuadPart);
}

static bool identity_of_handle(HANDLE file, FileIdentity* identity) {
  // Each of the two calls that name the volume asks the volume anew (under Wine about half a
  // millisecond): one of them, on a volume with 128-bit ids.
  FILE_ID_INFO ids;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &ids, sizeof ids)) {
    identity->volume = ids.VolumeSerialNumber;
    memcpy(identity->file_id, ids.FileId.Identifier, sizeof identity->file_id);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;  // volumes without 128-bit ids (FAT)
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 0x100000002. The second word is set to 0 since same_file_identity compares both.
  identity->file_id[0] = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->file_id[1] = 0;
  return true;
}

int file_identity_fd(int fd, FileIdentity* identity) {
  // The handle still belongs to the descriptor and must not be closed here. A bad descriptor gives
  // -1, which is INVALID_HANDLE_VALUE.
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return file != INVALID_HANDLE_VALUE && identity_of_handle(file, identity) ? 0 : -1;
}

int file_identity_at(const char* path, FileIdentity* identity) {
  wchar_t wpath[kWidePathUnits];
  if (widen_path(path, wpath, kWidePathUnits) != 0) return -1;
  // Opening a folder this way needs FILE_FLAG_BACKUP_SEMANTICS; as it is left out, a folder fails
  // to open and gets the -1 the header promises.
  HANDLE file = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const bool known = identity_of_handle(file, identity);
  CloseHandle(file);
  return known ? 0 : -1;
}

int file_state_fd(int fd, FileState* state) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FileIdentity identity;
  // All queries finish before state is touched, so a failure leaves the caller's structure as it
  // was.
  if (file == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !identity_of_handle(file, &identity))
    return -1;
  state->volume = identity.volume;
  memcpy(state->file_id, identity.file_id, sizeof state->file_id);
  state->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  state->write_time = basic.LastWriteTime.QuadPart;
  state->change_time = basic.ChangeTime.QuadPart;
  return 0;
}

int64_t file_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

#else

FILE* open_utf8(const char* path, const char* mode) { return fopen(path, mode); }

int64_t read_file_head(const char* path, void* buffer, size_t size, char* reason,
                       size_t reason_size) {
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  size_t total = 0;
  ssize_t got = 0;
  if (fd >= 0) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    // An interrupted read leaves total unchanged, so the loop runs again and got is overwritten; a
    // negative got after the loop is therefore a real error.
    while (total < size && ((got = read(fd, bytes + total, size - total)) > 0 ||
                            (got < 0 && errno == EINTR)))
      if (got > 0) total += static_cast<size_t>(got);
    // close may change errno, and the message below is built from it.
    const int error = errno;
    close(fd);
    errno = error;
    if (got >= 0) return static_cast<int64_t>(total);
  }
  format_into(reason, reason_size, "%s (error %d)", strerror(errno), errno);
  return -1;
}

bool is_file(const char* path) {
  struct stat st;
  // stat follows symbolic links, so a link counts as what it points to, and one whose target is
  // gone is neither file nor folder.
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static void create_one_dir(void*, const char* path) { mkdir(path, 0777); }

int list_folder(const char* folder, int (*visit)(void*, const char*, bool), void* context) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int answer = 0;
  for (struct dirent* entry = readdir(dir); answer == 0 && entry != nullptr; entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char path[kUtf8PathBytes];
    // An entry's bare name would be looked up in the current directory, so the folder is put in
    // front before is_dir asks about it.
    join_path(path, sizeof path, folder, entry->d_name);
    answer = visit(context, entry->d_name, is_dir(path));
  }
  closedir(dir);
  return answer;
}

int open_read_fd(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int64_t file_size_fd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t read_at_fd(int fd, void* buffer, size_t count, uint64_t offset) {
  if (count > 0x40000000u) count = 0x40000000u;
  // The result can be shorter than count, and the descriptor's own position does not move.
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
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. Both are widened first so that the product is formed in 64 bits.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t free_space_for(const char* path, char* volume, size_t volume_size) {
  if (volume != nullptr && volume_size > 0) volume[0] = '\0';
  char existing[kUtf8PathBytes];
  copy_text(existing, sizeof existing, path);
  struct stat st;
  // For "/data/new/app" with only "/data" present, the copy shrinks to "/data/new", then "/data",
  // and the loop ends.
  while (stat(existing, &st) != 0 || !S_ISDIR(st.st_mode)) {
    char* cut = strrchr(existing, '/');
    // A relative path with no slash left has no parent to try here, so the answer is unknown.
    if (cut == nullptr) return -1;
    // The root keeps its slash, as an empty string would name nothing. If even the root can't be
    // examined, the check below gives up; otherwise the loop would cut at the same place for ever.
    if (cut == existing) cut[1] = '\0';
    else *cut = '\0';
    if (cut == existing && stat(existing, &st) != 0) return -1;
  }
  // Here the nearest existing folder itself serves as the volume's name.
  if (volume != nullptr) copy_text(volume, volume_size, existing);
  return free_space(existing);
}

static void identity_of_stat(const struct stat& st, FileIdentity* identity) {
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->file_id[0] = static_cast<uint64_t>(st.st_ino);
  identity->file_id[1] = 0;
}

int file_identity_fd(int fd, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  identity_of_stat(st, identity);
  return 0;
}

int file_identity_at(const char* path, FileIdentity* identity) {
  struct stat st;
  // Folders are turned away explicitly, to match the Windows body, where opening one fails.
  if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  identity_of_stat(st, identity);
  return 0;
}

int file_state_fd(int fd, FileState* state) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  FileIdentity identity;
  identity_of_stat(st, &identity);
  state->volume = identity.volume;
  memcpy(state->file_id, identity.file_id, sizeof state->file_id);
  state->size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  state->write_time = st.st_mtim.tv_sec * kFileTicksPerSecond + st.st_mtim.tv_nsec;
  state->change_time = st.st_ctim.tv_sec * kFileTicksPerSecond + st.st_ctim.tv_nsec;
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
  // for_each_parent writes a terminator into the text at each separator, so it needs a copy it may
  // change.
  char prefix[kUtf8PathBytes];
  memcpy(prefix, path, n + 1);
  // Starting at index 1 passes over a leading separator, which would give an empty prefix. For
  // "/a/b/c" this makes "/a" and "/a/b"; the next call makes the whole path.
  for_each_parent(prefix, 1, "/\\", create_one_dir, nullptr);
  create_one_dir(nullptr, path);
  // Only the final state counts, so a tree that was already there, or that another process made
  // meanwhile, is a success.
  return is_dir(path) ? 0 : -1;
}

uint64_t file_size_or_zero(const char* path) {
  const int fd = open_read_fd(path);
  if (fd < 0) return 0;
  const int64_t size = file_size_fd(fd);
  close_fd(fd);
  // A failed measurement is -1, which would turn into a huge number if it were converted to
  // unsigned untested.
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The temporary file beside path that a whole-file write goes through, unique per process.
static unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

static int temporary_name_too_long() {
#ifdef _WIN32
  // Both error channels are set, because callers on Windows may read GetLastError where others
  // read errno.
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
#endif
  errno = ENAMETOOLONG;
  return -1;
}

#ifdef _WIN32
using SystemChar = wchar_t;  // the names the system's calls take

static FILE* open_temporary(const wchar_t* temp) { return _wfopen(temp, L"wb"); }

// Puts the finished temporary file in place of path; 0, or -1 with errno set and the
// temporary file gone.
static int replace_with(const wchar_t* temp, const wchar_t* path) {
  const unsigned long error = move_file_retrying(temp, path, MOVEFILE_REPLACE_EXISTING);
  if (error == 0) return 0;
  delete_file_retrying(temp);
  // Restored after the delete, which may have replaced it. errno gets one general value for every
  // failed move; the exact reason is in GetLastError.
  SetLastError(error);
  errno = EACCES;
  return -1;
}

static void remove_temporary(const wchar_t* temp) {
  // Keeps the error of the failed write for the caller, since the delete may overwrite it. errno
  // needs no such care: fill_and_replace sets it after this call.
  const DWORD last = GetLastError();
  delete_file_retrying(temp);
  SetLastError(last);
}
#else
using SystemChar = char;

static FILE* open_temporary(const char* temp) { return fopen(temp, "wb"); }

static int replace_with(const char* temp, const char* path) {
  // The temporary file lies in the same folder as path, so both are normally on one file system,
  // which rename requires.
  if (rename(temp, path) == 0) return 0;
  const int error = errno;
  unlink(temp);
  errno = error;
  return -1;
}

static void remove_temporary(const char* temp) { unlink(temp); }
#endif

// Fills the temporary file, then puts it in place of path.
static int fill_and_replace(const SystemChar* temp, const SystemChar* path, FillFile fill,
                            void* context) {
  FILE* f = open_temporary(temp);
  if (f == nullptr) return -1;
  // Cleared so that a non-zero value later comes from this write and not from something earlier.
  errno = 0;
  bool ok = fill(context, f);
  // The flush is asked for on its own: a C run time may report a close whose last flush
  // failed (a full disk) as a success, and an empty file would replace a good one.
  if (ok && (fflush(f) != 0 || ferror(f))) ok = false;
  // Saved before fclose, so that the first failure's reason wins: a fill that ran out of space
  // still reports ENOSPC if the close fails as well.
  int error = errno;
  // The file is closed on failure too, and before it is moved or removed, because Windows may
  // refuse either while it is open.
  if (fclose(f) != 0) {
    ok = false;
    if (error == 0) error = errno;
  }
  if (ok) return replace_with(temp, path);
  remove_temporary(temp);
  // A short write or close that left no reason behind still must not print a stale one.
  errno = error != 0 ? error : EIO;
  return -1;
}

int write_file_whole(const char* path, FillFile fill, void* context) {
  char temp[kUtf8PathBytes];
  // "save.cfg" in process 1234 gives "save.cfg.1234.tmp". The name differs by process only, so two
  // writes of one path within a process must not overlap. A name that fills the buffer to its last
  // byte can't be told from a cut one and is refused as well.
  const int n = format_into(temp, sizeof temp, "%s.%lu.tmp", path, process_id());
  // A cut name could be another file.
  if (static_cast<size_t>(n) + 1 >= sizeof temp) return temporary_name_too_long();
#ifdef _WIN32
  wchar_t from[kWidePathUnits], to[kWidePathUnits];
  // Both names are converted before anything is created, so a failure here leaves no temporary
  // file behind.
  if (!widen(temp, from, kWidePathUnits) || !widen(path, to, kWidePathUnits)) return -1;
  return fill_and_replace(from, to, fill, context);
#else
  return fill_and_replace(temp, path, fill, context);
#endif
}

#ifdef _WIN32
int write_file_whole(const wchar_t* path, FillFile fill, void* context) {
  wchar_t temp[kWidePathUnits];
  // The length and the limit count wchar_t units here, not bytes.
  const int n = format_wide(temp, kWidePathUnits, L"%ls.%lu.tmp", path, process_id());
  if (static_cast<size_t>(n) + 1 >= kWidePathUnits) return temporary_name_too_long();
  return fill_and_replace(temp, path, fill, context);
}
#endif

static bool fill_with_text(void* context, FILE* out) {
  const auto* text = static_cast<const char*>(context);
  const size_t n = strlen(text);
  // Empty text writes 0 of 0 bytes, which counts as success and leaves an empty file.
  return fwrite(text, 1, n, out) == n;
}

int write_text_file(const char* path, const char* text) {
  // The const is cast away only to pass through the void pointer; fill_with_text puts it back and
  // just reads the text.
  return write_file_whole(path, fill_with_text, const_cast<char*>(text));
}
