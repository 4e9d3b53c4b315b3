#pragma once
// UTF-8 path and file helpers for the portable core. On Windows each path is converted to
// UTF-16 at the Win32 / CRT call (common/fs.cpp); natively they are POSIX calls. This is the
// one #ifdef _WIN32 seam the portable code goes through.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// folder + name when folder ends in '\\' or '/', else folder + separator + name (an empty
// folder gives separator + name); then every '/' and '\\' becomes the platform separator.
// Cut to fit and terminated.
void join_path(char* buffer, size_t size, const char* folder, const char* name);

// fopen through _wfopen on Windows (mode "rb", "wb", ...). Null on failure, errno set.
FILE* open_utf8(const char* path, const char* mode);

// Reads the first bytes of the file at path (at most size) into buffer: the count read, or -1
// with the system's reason in reason ("<its words> (error N)": Windows' text and error number on
// Windows, strerror and errno elsewhere), for messages that must say why a file can't be read.
int64_t read_file_head(const char* path, void* buffer, size_t size, char* reason = nullptr,
                       size_t reason_size = 0);

bool is_file(const char* path);  // exists and is not a folder
bool is_dir(const char* path);   // exists and is a folder

// Calls visit with each entry of folder (its name, UTF-8, and whether it is a folder), "." and
// ".." left out, in the system's order, until visit answers non-zero. Returns that answer, 0
// when every entry was seen, -1 when the folder can't be listed.
int list_folder(const char* folder, int (*visit)(void* context, const char* name, bool is_folder),
                void* context);

// -1 at once for a path of more than 4095 bytes; otherwise creates every prefix that ends
// before a separator (from the second byte on) and the whole path, ignoring each outcome;
// 0 when the path is a folder afterwards, else -1.
int make_dirs(const char* path);

// The folders above path, highest first, for each way of making a folder tree (UTF-8 or wide
// text): make gets every prefix that ends before one of separators at index start or later,
// except a drive alone such as "C:"; path is cut there for the call and restored after it.
// The whole path is the caller's to make.
template <class Char>
void for_each_parent(Char* path, size_t start, const Char* separators,
                     void (*make)(void* context, const Char* prefix), void* context) {
  size_t n = 0;
  while (path[n] != 0) ++n;
  for (size_t i = start; i < n; ++i) {
    const Char c = path[i];
    const Char* s = separators;
    while (*s != 0 && *s != c) ++s;
    if (*s == 0 || (i == 2 && path[1] == ':')) continue;
    path[i] = 0;
    make(context, path);
    path[i] = c;
  }
}

// Writes what goes into a file written whole: false when a write fell short (errno then says
// why, when the writer knows).
using FillFile = bool (*)(void* context, FILE* out);

// Writes a file whole: fill writes it into a temporary file beside path ("<path>.<process
// id>.tmp"), which is then put in place of path, retrying what a scanner blocks
// (common/file_retry.h): a reader sees the old file or the new one, never a part. 0, or -1
// with errno set when the temporary file's name does not fit, it can't be made, fill fails,
// closing fails or the file can't be put in place; the temporary file is then removed (on
// Windows, GetLastError then holds the system's error).
int write_file_whole(const char* path, FillFile fill, void* context);
#ifdef _WIN32
// The same for a wide path already in the long form.
int write_file_whole(const wchar_t* path, FillFile fill, void* context);
#endif

// write_file_whole with text as the file's whole contents.
int write_text_file(const char* path, const char* text);

// Low-level read-only access by file descriptor, for readers that position themselves
// (disc images). open_read_fd gives -1 with errno set (ENOENT for a path that does not
// convert). file_size_fd gives -1 on failure.
int open_read_fd(const char* path);
int64_t file_size_fd(int fd);
// The size of the file at path; 0 when it can't be opened or measured.
uint64_t file_size_or_zero(const char* path);
// One positioned read of at most count bytes; returns bytes read, 0 at end, -1 on error
// (errno set; EINTR is left to the caller to retry).
int64_t read_at_fd(int fd, void* buffer, size_t count, uint64_t offset);
void close_fd(int fd);

// Write side, for extraction. open_write_fd creates or truncates a file for writing, without
// text translation, readable and writable by the user; -1 with errno (ENOENT for a path that
// does not convert). write_fd is one write of at most 1 GiB: bytes written or -1 (errno set;
// EINTR left to the caller). close_write_fd reports a failed close (0 or -1 with errno).
int open_write_fd(const char* path);
int64_t write_fd(int fd, const void* buffer, size_t count);
int close_write_fd(int fd);

// Creates one folder; 0, or -1 with errno (EEXIST when something of that name exists).
int make_dir(const char* path);

// Free bytes on the volume holding path; -1 when unknown.
int64_t free_space(const char* path);

// The same for a folder that may not exist yet (its nearest existing parent answers), with the
// name of the volume that holds it in volume ("D:", a share, a mounted folder; may be null):
// what an unpack compares with what it will write. -1 (volume empty) when unknown.
int64_t free_space_for(const char* path, char* volume, size_t volume_size);

// Which file an open file or a path is: the volume and the file's id on it. Equal identities
// are one file, whatever the names (a path in other words, a hard link).
struct FileIdentity {
  uint64_t volume;
  uint64_t file_id[2];  // 128 bits where the volume has them, else the low word
};
inline bool same_file_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file_id[0] == b.file_id[0] && a.file_id[1] == b.file_id[1];
}
// The identity of an open file; 0, or -1 when the system can't tell.
int file_identity_fd(int fd, FileIdentity* identity);
// The identity of the file at path, opened for no access at all and shared every way, so that
// a file another program holds still answers; -1 for a folder, or when the system can't tell.
int file_identity_at(const char* path, FileIdentity* identity);

// What tells a file's contents apart without reading them (its identity and its versions):
// the volume and the file's id on it (FileIdentity), the size, and the last-write and change
// times. The change time moves on every write and on every change of the other times, so a
// write whose write time is set back still shows. Times count kFileTicksPerSecond from the
// system's epoch.
struct FileState {
  uint64_t volume;
  uint64_t file_id[2];  // 128 bits where the volume has them, else the low word
  uint64_t size;
  int64_t write_time;
  int64_t change_time;
};
#ifdef _WIN32
constexpr int64_t kFileTicksPerSecond = 10000000;
#else
constexpr int64_t kFileTicksPerSecond = 1000000000;
#endif
// The state of an open file; 0, or -1 when the system can't tell it.
int file_state_fd(int fd, FileState* identity);
// Now, on the clock of FileState's times.
int64_t file_time_now();
