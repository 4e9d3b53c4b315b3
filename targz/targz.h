#pragma once
// Unpacks the tools' .tar.gz (gzip around a ustar archive with pax and GNU long names) into a
// folder. Portable: no <windows.h>, file calls through common/fs.h.
#include <cstddef>
#include <cstdint>

// 0 when every entry was handled; -1 on the first failure with the reason in message
// (its path cut in the middle when the whole does not fit), and what the unpack made is
// removed again. With cancel given, a raised flag (not 0) stops the unpack within one input
// buffer's inflating: -1 with "cancelled".
int unpack_tar_gz(const char* archive, const char* dest, char* message, size_t size,
                  const volatile int32_t* cancel = nullptr);

// The archive's bytes: size of them, read at any offset. read gives the bytes read (fewer
// only at the end), or -1. cancel, when set, is looked at before each read.
struct TarGzInput {
  void* context;
  uint64_t size;
  int64_t (*read)(void* context, void* buffer, size_t count, uint64_t offset);
  const volatile int32_t* cancel = nullptr;
};

// Where the walk's folders and files go: the disk for the setup, memory for the fuzz target.
// The calls may come from several threads of the unpacker's at once; those for one path come
// in the archive's order, from one thread. The calls give 0 or an errno value.
struct TarSink {
  void* context;
  // Makes one folder: 0 when it is a folder afterwards, with *made telling whether this call
  // made it; ENOENT when the folder above it is missing.
  int (*make_dir)(void* context, const char* path, bool* made);
  // Creates or replaces a file. made null: the folder is new, nothing is looked up first;
  // else *made tells whether no file was there before.
  int (*open_file)(void* context, const char* path, int* handle, bool* made);
  // Writes all count bytes.
  int (*write_file)(void* context, int handle, const void* data, size_t count);
  int (*close_file)(void* context, int handle);
  // Removes a file, or a folder and all it holds: what a failed unpack made.
  int (*remove)(void* context, const char* path);
  // The words for the failure the last call on this thread gave (its error); null: errno's.
  void (*describe)(void* context, int error, char* out, size_t size) = nullptr;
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
// for the same file (its case folded, either separator; "." and empty components are gone
// before), so that those keep the archive's order. 0 to lanes-1.
int tar_writer_lane(const char* path, int lanes);

// Whether a component of path may be a short name Windows made for a longer one ("~" and a
// digit: PROGRA~1): no lane can tell which file that is, so such an entry is made only once
// every lane is idle, and the entries after it wait for it.
bool tar_name_may_be_alias(const char* path);

// A tar number field: leading 0x00 and blanks skipped, then octal digits up to the first
// other byte or the field's end. A GNU base-256 field (first byte with its top bit set) is
// read as GNU tar reads it.
uint64_t read_octal(const char* field, size_t width);

// The same, and false for a number no tar size can be: a negative or too large base-256 one.
bool read_tar_number(const char* field, size_t width, uint64_t* value);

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

// What a pax extended header says about the next entry: its path (as read_pax_path reads it,
// with path_length its whole length before any cut) and its size.
struct PaxValues {
  bool has_path = false;
  size_t path_length = 0;
  bool has_size = false;
  bool bad_size = false;  // a "size=" record that is no decimal number of 64 bits
  uint64_t size = 0;
};
void read_pax_values(const char* data, size_t size, char* name, size_t name_size, PaxValues* values);
