#pragma once
// Reading Xbox disc images (XDVDFS) directly: the volume descriptor, one name in the top
// folder, one file out. Nothing read from the image is trusted to be in bounds, to end, or
// to be small. The layout, limits and DiscImageContext are shared with extract.h.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSectorSize = 2048;
constexpr uint64_t kVolumeDescriptorOffset = 0x10000;  // sector 32 from the base
constexpr uint32_t kMaxTableSize = 0x1000000;          // one directory table: 16 MiB
constexpr uint32_t kMaxEntriesExamined = 200000;       // per operation (per pass)
constexpr int kMaxTreeDepth = 1024;                    // left-child nesting within one table
constexpr uint64_t kMaxReadChunk = 0x40000000;         // one read call: 1 GiB
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint32_t kDirEntryFixedSize = 14;           // before the name bytes
constexpr uint32_t kTableReportInterval = 0x400000;    // first pass: 4 MiB of tables

// What went wrong, beside the message, so that callers choose their own words without
// reading ours. The first failure of an operation sets both.
enum ImageFault : int {
  kImageFine = 0,
  kImageNotXbox,      // no Xbox volume descriptor: not an Xbox disc image
  kImageDamaged,      // its directory or a file does not fit, does not end, or breaks a rule
  kImageReadError,    // the file could not be opened, measured or read
  kImageOutOfMemory,
  kImageWriteError,   // extraction: a folder or file of the target could not be made or written
  kImageCancelled,    // extraction: the progress callback asked to stop
};

// Where an image's bytes come from: an open file, or the caller's own reader (tests, fuzzing).
struct ImageSource {
  // One positioned read of at most count bytes: bytes read, 0 at the end, -1 with errno.
  int64_t (*read_at)(const ImageSource* source, void* buffer, size_t count, uint64_t offset);
  void* context;   // the file descriptor, the bytes, or the caller's own
  uint64_t size;   // the image's size in bytes
};

// An image opened once and shared by the check of its default.xbe, the reading of a file and
// the extraction.
struct DiscImage {
  ImageSource source;
  int file;  // the open file behind the source; -1 when closed
};

enum ImageOpenStep : int { kImageOpened = 0, kImageOpenFailed, kImageSizeFailed };

// Opens the file read-only (UTF-8 path) and learns its size; an ImageOpenStep, errno set on
// failure (ENOENT for a path that does not convert). Nothing stays open on failure.
int open_image_file(const char* path, DiscImage* image);

// open_image_file in the reader's words: 0, or -1 with kImageReadError and "Could not open
// the file: %s" or "Could not read the file: %s". fault and error may be null.
int open_disc_image(const char* path, DiscImage* image, ImageFault* fault, char* error,
                    size_t error_size);

void close_disc_image(DiscImage* image);

// (user data, bytes done, bytes total) -> non-zero asks the extraction to stop.
typedef int (*ExtractProgressFn)(void* user_data, uint64_t bytes_done, uint64_t bytes_total);

struct ExtractOutput;

// The entries of one table a walk has reached. A tree reaches each entry once, so reaching
// one again means the table's pointers loop: the walk ends there, and its work is bounded by
// the table's size however the pointers are laid. Child pointers are 16-bit counts of 4 bytes.
struct EntryVisits {
  uint64_t seen[65536 / 64];
};

// The state of one operation on one image; zeroed at its start.
struct DiscImageContext {
  const ImageSource* source;
  uint64_t base;
  uint64_t image_size;
  ExtractProgressFn progress;
  void* user_data;
  uint64_t bytes_done;
  uint64_t bytes_total;
  uint64_t next_report;
  uint32_t entries_examined;
  int counting_only;
  uint8_t* copy_buffer;
  char* error;
  size_t error_size;
  ImageFault fault;               // the kind of the first failure
  const ExtractOutput* output;    // extraction: where folders and files go
  uint64_t table_bytes;           // directory table bytes read in this pass
  uint64_t table_bytes_reported;  // first pass: table bytes at the last progress report
  EntryVisits visits;             // of the table being walked (walks never overlap)
};

// Zeroes the context for one operation on the source, with the caller's error text (emptied
// when given).
void start_operation(DiscImageContext* ctx, const ImageSource* source, char* error,
                     size_t error_size);

// The first failure of an operation: its kind, and its message while the context's error
// buffer is still empty (the first message of an operation stands).
void fail_once(DiscImageContext* ctx, ImageFault fault, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Exactly count bytes at offset, in reads of at most 1 GiB; EINTR is retried. 0; -1 on a
// read error (errno set); 1 when the image ends first (it is shorter than when it was sized).
int read_exact(const ImageSource* source, void* buffer, uint64_t count, uint64_t offset);

// read_exact from the context's image in the reader's words: 0, or -1 with "Could not read
// the disc image: %s", or the shorter-than-its-directory message when the image ends first.
int read_image_bytes(DiscImageContext* ctx, void* buffer, uint64_t count, uint64_t offset);

// Tries the four bases in order; true with the first whose descriptor carries both magics.
bool find_volume(const ImageSource* source, uint64_t* base, uint32_t* root_sector,
                 uint32_t* root_size);

bool is_disc_image(const char* path);

// find_volume on the context's image (setting its base), else false with "That file is not an
// Xbox disc image." (kImageNotXbox).
bool find_context_volume(DiscImageContext* ctx, uint32_t* root_sector, uint32_t* root_size);

// One directory entry, decoded. The name points into its table and is not terminated.
struct DirEntry {
  uint16_t left;   // offset of the left child in 4-byte units; 0 = none
  uint16_t right;  // the same for the right child
  uint32_t first_sector;
  uint32_t size;
  uint8_t attributes;
  uint8_t name_length;
  const uint8_t* name;
};

// Starts the walk of one table: no entry of it reached yet.
void start_table_walk(DiscImageContext* ctx);

// One more entry reached at offset in the table being walked: false with the does-not-end
// message when it was reached before in this walk or past the entries limit of the operation.
bool visit_dir_entry(DiscImageContext* ctx, uint64_t offset);

// visit_dir_entry for a walk of the loaded table that reaches offset at depth (left links
// from the table's first entry): an entry reached again deeper than at first closes a loop
// through a left link, which gets "The disc image's directory is malformed." (as an endless
// left chain would); other loops keep the does-not-end message.
bool reach_dir_entry(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                     uint64_t offset, int depth);

// Decodes the entry at `offset` of a loaded table with its bounds checked: 0 an entry, 1 no
// entry at this place (left 0xFFFF), -1 error with its message set. The one place where raw
// directory bytes are read; walkers pass each entry they reach to visit_dir_entry first.
int decode_dir_entry(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                     uint64_t offset, DirEntry* out);

// Searches one directory table from entry_offset (call with 0, depth 0, after
// start_table_walk): the node, its whole left subtree, then on to the right. 0 found, 1 not
// there, -1 error (message set).
int find_dir_entry(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                   uint32_t entry_offset, const char* name, uint32_t* first_sector,
                   uint32_t* size, uint8_t* attributes, int depth);

// Reads the top-folder file `name` (at most capacity bytes). 0 read (bytes_read =
// min(full_size, capacity)), 1 no such file in the top folder, -1 error with its message.
// capacity 0 (buffer may be null) learns the full size only.
int read_image_file(const char* image_path, const char* name, uint8_t* buffer, size_t capacity,
                    size_t* bytes_read, uint64_t* full_size, char* error, size_t error_size);

// read_image_file on an image already open, with the kind of a failure in fault (may be
// null; kImageFine unless the result is -1).
int read_disc_image_file(const ImageSource* source, const char* name, uint8_t* buffer,
                         size_t capacity, size_t* bytes_read, uint64_t* full_size,
                         ImageFault* fault, char* error, size_t error_size);

// Image-relative byte range [base + sector * 2048, + size) lies within the image; computed
// so that it cannot wrap.
bool image_range_fits(const DiscImageContext* ctx, uint32_t first_sector, uint64_t size);

// image_range_fits for a file's data, else false with the shorter-than-its-directory message.
bool file_fits_image(DiscImageContext* ctx, uint32_t first_sector, uint64_t size);

// Reads one directory table whole after checking its size limit and that it lies within the
// image; null with the message set (outside_message when it does not fit) on failure. The
// tables read in one pass add up to no more than the image itself: past that, a directory
// that leads back into itself gets the does-not-end message. In the first pass of an
// extraction, progress is called with (0, 0) after every 4 MiB of tables read.
uint8_t* load_dir_table(DiscImageContext* ctx, uint32_t first_sector, uint32_t size,
                        const char* outside_message);
