#pragma once
// Unpacking a whole Xbox disc image into a folder, in two passes: the first reads the
// directory into records (read_dir_tree) and measures (a damaged or hostile image, or names
// that Windows would fold together, are refused before anything is written, and progress
// gets its total), the second creates the folders and writes the files those records name.
#include <cstddef>
#include <cstdint>

#include "gamefiles/disc_image.h"

constexpr uint32_t kCopyChunk = 0x100000;      // 1 MiB: the one copy buffer
constexpr uint64_t kReportInterval = 0x800000;  // 8 MiB between progress reports

// Told of each file as its bytes go out, for a check of what was written without reading it
// again: begin with the file's path and size, each piece written, then end once the file is
// closed; a non-zero end refuses the file (its message in error) and stops the extraction.
// finish comes once after the last file, when any was begun (stopped: the extraction failed
// or was cancelled, and the watch leaves off at once); a non-zero finish refuses the unpack.
struct ExtractWatch {
  void* context;
  void (*begin)(void* context, const char* path, uint64_t size);
  void (*piece)(void* context, const void* data, size_t count);
  int (*end)(void* context, const char* path, char* error, size_t error_size);
  int (*finish)(void* context, bool stopped, char* error, size_t error_size);
};

// Where an extraction's folders and files go: the disk (disk_output.h), or a sink of the
// caller's (fuzzing). Paths are UTF-8, errno tells why a call failed.
struct ExtractOutput {
  void* context;
  // Creates one folder: 0, or -1 (EEXIST when something of that name is there).
  int (*make_folder)(void* context, const char* path);
  // Creates or truncates a file for writing: its handle, or -1 (EEXIST: the name leads to a
  // file this output wrote already).
  int (*create_file)(void* context, const char* path);
  // One write: bytes written, or -1.
  int64_t (*write)(void* context, int file, const void* data, size_t count);
  // 0, or -1 when what was written may not have reached the disk.
  int (*close)(void* context, int file);
  // Free bytes where folder will be made, with the name of its drive in drive (cut to
  // drive_size); -1 when unknown. May be null: no check before writing.
  int64_t (*free_bytes)(void* context, const char* folder, char* drive, size_t drive_size);
  const ExtractWatch* watch;  // may be null
  // May be null (create_file serves). Whether a folder that was there already holds nothing:
  // such a folder is new to the extraction, like one it made.
  bool (*folder_is_empty)(void* context, const char* path) = nullptr;
  // May be null (create_file serves). Creates a file in a folder new to the extraction,
  // without looking first: its handle, or -1 (EEXIST: something of that name is there, which
  // in such a folder can only be what this extraction wrote).
  int (*create_new_file)(void* context, const char* path) = nullptr;
};

// Whether files of `needed` bytes in all fit in `free_bytes` (-1: unknown, and then the
// unpack is tried).
bool unpack_fits(uint64_t needed, int64_t free_bytes);

// The message when they don't: both sizes in GB (what is needed rounded up, what is free
// rounded down, so that the two never read the same) and the drive.
void format_no_room(char* out, size_t size, uint64_t needed, int64_t free_bytes,
                    const char* drive);

// 0, or -1 with one message in error (emptied first when given). Paths are UTF-8. progress
// may be null; it is called on this thread in the first pass with (0, 0) after every 4 MiB
// of folder tables read, then at the first chunk written, then at least every 8 MiB, then
// once more with (total, total); a non-zero answer stops with "Cancelled.". What was written
// before a failure or cancel stays. Non-empty files whose data overlap are refused before
// anything is written, so what an unpack writes is never more than the image holds.
int extract_image(const char* image_path, const char* target_folder, ExtractProgressFn progress,
                  void* user_data, char* error, size_t error_size);

// extract_image with each file's bytes shown to watch (may be null) as they are written.
int extract_image_watched(const char* image_path, const char* target_folder,
                          ExtractProgressFn progress, void* user_data, const ExtractWatch* watch,
                          char* error, size_t error_size);

// extract_image_watched that also stops with "Cancelled." once *cancel is non-zero (written by
// another thread; may be null): it is read before each file and each chunk, and after each
// piece of a folder table, so a stop takes effect within one chunk whatever the files' sizes.
int extract_image_stoppable(const char* image_path, const char* target_folder,
                            ExtractProgressFn progress, void* user_data, const ExtractWatch* watch,
                            const volatile long* cancel, char* error, size_t error_size);

// extract_image from an image already open (or memory) into the output given, with the kind
// of a failure in fault (may be null), and cancel as in extract_image_stoppable.
int extract_disc_image(const ImageSource* source, const char* target_folder,
                       const ExtractOutput* output, ExtractProgressFn progress, void* user_data,
                       ImageFault* fault, char* error, size_t error_size);
int extract_disc_image(const ImageSource* source, const char* target_folder,
                       const ExtractOutput* output, ExtractProgressFn progress, void* user_data,
                       const volatile long* cancel, ImageFault* fault, char* error,
                       size_t error_size);
