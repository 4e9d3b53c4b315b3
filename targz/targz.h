#pragma once
// Unpacks the tools' .tar.gz (gzip around a ustar archive with pax and GNU long names) into a
// folder. Portable: no <windows.h>, file calls through common/fs.h.
#include <cstddef>
#include <cstdint>

// 0 when every entry was handled; -1 on the first failure with the reason in message
// (cut to size). Files written before a failure stay.
int unpack_tar_gz(const char* archive, const char* dest, char* message, size_t size);

// The archive's bytes: size of them, read at any offset. read gives the bytes read (fewer
// only at the end), or -1.
struct TarGzInput {
  void* context;
  uint64_t size;
  int64_t (*read)(void* context, void* buffer, size_t count, uint64_t offset);
};

// Where the walk's folders and files go: the disk for the setup, memory for the fuzz target.
// The calls may come from several threads of the unpacker's at once; those for one path come
// in the archive's order, from one thread. The file calls give 0 or an errno value.
struct TarSink {
  void* context;
  // Makes the folder and those above it; 0 when it is a folder afterwards.
  int (*make_dirs)(void* context, const char* path);
  // Creates or replaces a file.
  int (*open_file)(void* context, const char* path, int* handle);
  // Writes all count bytes.
  int (*write_file)(void* context, int handle, const void* data, size_t count);
  int (*close_file)(void* context, int handle);
};

// unpack_tar_gz from any input into any sink; archive only names it in messages. With
// writers > 0 (at most 4), folders and files are made on that many threads while this one
// inflates; with 0, this thread makes each entry as the walk reaches it. writers | kTarInTurn
// keeps that many writers' queues but runs them on this thread whenever one fills or the walk
// waits for room: the same order, hand-overs and memory as with threads, without starting any
// (for checks that run many small archives).
constexpr int kTarInTurn = 0x100;
int unpack_tar_gz_from(const char* archive, const TarGzInput& input, const char* dest,
                       const TarSink& sink, int writers, char* message, size_t size);

// Which of lanes writer threads makes the entry at path: the same for every name Windows takes
// for the same file (its case folded, either separator), so that those keep the archive's
// order. 0 to lanes-1.
int tar_writer_lane(const char* path, int lanes);

// A tar number field: leading 0x00 and blanks skipped, then octal digits up to the first
// other byte or the field's end. A GNU base-256 field reads as 0.
uint64_t read_octal(const char* field, size_t width);

// False for an empty name, one that begins with '/' or '\\', holds ':' anywhere, or has a
// component ('/' and '\\' both separate components) that is exactly "..", ends in a dot or a
// blank (other than "."), or is a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9 and LPT0-9 with the superscripts ¹²³ too, in any case, with or without extension):
// Windows would put such a name elsewhere or on a device.
bool tar_path_is_safe(const char* name);

// Reads the records of a pax extended header's data and copies the value of its last
// well-formed "path=" record into name (cut to name_size - 1 bytes). Returns true when one
// was found. Never reads outside data[0, size).
bool read_pax_path(const char* data, size_t size, char* name, size_t name_size);
