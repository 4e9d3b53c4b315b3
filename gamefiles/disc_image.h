#pragma once
// Reading Xbox disc images (XDVDFS) directly: the volume descriptor, one name in the top
// folder and one file out, or the whole directory decoded into records for the extraction.
// Nothing read from the image is trusted to be in bounds, to end, or to be small. The
// layout, limits and DiscImageContext are shared with extract.h.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSectorSize = 2048;
constexpr uint64_t kVolumeDescriptorOffset = 0x10000;  // sector 32 from the base
constexpr uint32_t kMaxTableSize = 0x1000000;          // one directory table: 16 MiB
constexpr uint32_t kMaxEntriesExamined = 200000;       // per operation
constexpr int kMaxTreeDepth = 1024;                    // left-child nesting within one table
constexpr int kMaxFolderDepth = 32;                    // folders below the top one
constexpr uint64_t kMaxReadChunk = 0x40000000;         // one read call: 1 GiB
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint32_t kDirEntryFixedSize = 14;           // before the name bytes
constexpr uint32_t kTableReportInterval = 0x400000;    // progress: 4 MiB of tables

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
  kImageNotAFile,     // the path names a device, a pipe or a console, not a file
};

// What a path that names no file or folder gets (a device, a pipe, a console): such a path is
// never read, as reading it could block or never end.
constexpr char kNotAFileMessage[] =
    "That is not a file or folder TOLV-PC can read: it is a device, a pipe or a console.";

// Where an image's bytes come from: an open file, or the caller's own reader (tests, fuzzing).
struct ImageSource {
  // One positioned read of at most count bytes: bytes read, 0 at the end, -1 with errno.
  int64_t (*read_at)(const ImageSource* source, void* buffer, size_t count, uint64_t offset);
  void* context;   // the file descriptor, the bytes, or the caller's own
  uint64_t size;   // the image's size in bytes
  // May be null. After a failed read, the image's own words for it (a compressed image's
  // damaged block, or a part that can't be read) and its kind; kImageFine when it has none.
  ImageFault (*failure)(const ImageSource* source, const char** text) = nullptr;
};

struct BlockImage;

// An image opened once and shared by the check of its default.xbe, the reading of a file and
// the extraction.
struct DiscImage {
  ImageSource source;
  int file;           // the open file behind the source; -1 when closed
  BlockImage* block;  // a compressed image's reader (block_image.h), or null
  int other_file;     // a compressed image's other part, or -1
};

// On Windows, a path Windows opens as a device whatever it holds: a device's name as its last
// part (CON, NUL, COM1, CONIN$, in any folder and with any extension), or the device namespace
// (\\.\pipe\..., \\.\PhysicalDrive0) other than a drive or a share in it. Never elsewhere.
bool path_names_device(const char* path);

enum ImageOpenStep : int { kImageOpened = 0, kImageOpenFailed, kImageSizeFailed, kImageNoFile };

// Opens the file read-only (UTF-8 path) and learns its size; an ImageOpenStep, errno set on
// failure (ENOENT for a path that does not convert). Only a regular file is opened: a device,
// a pipe or a console gives kImageNoFile (where a FIFO's open would wait for a writer, it is
// not even opened). Nothing stays open on failure.
int open_image_file(const char* path, DiscImage* image);

// open_image_file in the reader's words, then open_compressed_image: 0, or -1 with
// kImageReadError and "Could not open the file: %s" or "Could not read the file: %s",
// kImageNotAFile and kNotAFileMessage, or the compressed image's fault. fault and error may be null; nothing stays open on failure.
int open_disc_image(const char* path, DiscImage* image, ImageFault* fault, char* error,
                    size_t error_size);

// After open_image_file: when the file is a compressed image (CSO version 2 or CCI version 1,
// by its first bytes, or named NAME.1 / NAME.2 with the other part beside it), the source
// becomes the plain image it stands for, whichever part path names. 0 (a plain file is left as
// it is), or -1 with the fault and one message (a damaged header or index, a missing or short
// other part); the file stays open for close_disc_image either way.
int open_compressed_image(const char* path, DiscImage* image, ImageFault* fault, char* error,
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
  uint8_t* copy_buffer;
  char* error;
  size_t error_size;
  ImageFault fault;               // the kind of the first failure
  const ExtractOutput* output;    // extraction: where folders and files go
  uint64_t table_bytes;           // directory table bytes read
  uint64_t table_bytes_reported;  // table bytes at the last progress report
  EntryVisits visits;             // of the table being walked (walks never overlap)
  const volatile long* cancel;    // non-zero once the caller asks to stop; may be null
};

// The caller has asked the operation to stop. One atomic load: it is asked before every file
// and every chunk, so that a stop takes effect at once whatever the files' sizes.
inline bool stop_asked(const DiscImageContext* ctx) {
  return ctx->cancel != nullptr && __atomic_load_n(ctx->cancel, __ATOMIC_ACQUIRE) != 0;
}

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

// Starts the walk of one table: no entry of it reached yet.
void start_table_walk(DiscImageContext* ctx);

// One more entry reached at offset in the table being walked: false with the does-not-end
// message when it was reached before in this walk or past the entries limit of the operation.
bool visit_dir_entry(DiscImageContext* ctx, uint64_t offset);

// One directory entry, decoded once: its name lies in the tree's name bytes. A folder's
// entries are the records [first_child, first_child + child_count), in the order of its
// table's walk (left subtree, entry, right subtree).
struct DirRecord {
  uint32_t first_sector;
  uint32_t size;
  uint32_t name_at;
  uint32_t first_child;
  uint32_t child_count;
  uint8_t attributes;
  uint8_t name_length;
};

// The folders and files of an image; records[0] is the top folder. Beside it there is one
// record for each entry a walk reaches (at most kMaxEntriesExamined), with a name of at most
// 255 bytes, whatever the image claims; the tables themselves are not kept.
struct DirTree {
  DirRecord* records;
  uint32_t count;
  uint32_t capacity;
  uint8_t* names;
  uint32_t names_used;
  uint32_t names_capacity;
  uint64_t file_bytes;  // all its files together
};

inline const uint8_t* dir_record_name(const DirTree* tree, const DirRecord& record) {
  return tree->names + record.name_at;
}

// Asked of each folder once its entries are decoded, before anything below it: 0 goes on, -1
// ends the read (with the check's message).
typedef int (*FolderCheckFn)(DiscImageContext* ctx, const DirTree* tree, const DirRecord& folder);

// Decodes the directory below the top folder (the table root_sector, root_size) into tree,
// folder by folder: a folder's table is walked, its entries are checked, then taken in order,
// a folder and everything below it before the next entry. A folder's table must lie within
// the image and hold at most kMaxTableSize bytes, folders nest at most kMaxFolderDepth deep
// and a file's data lies within the image. In an operation with a progress callback,
// progress is called with (0, 0) after every 4 MiB of tables read; a non-zero answer stops
// with "Cancelled.". 0, or -1 with the first failure's message; free_dir_tree in both cases.
int read_dir_tree(DiscImageContext* ctx, uint32_t root_sector, uint32_t root_size,
                  FolderCheckFn check, DirTree* tree);

void free_dir_tree(DirTree* tree);

// Reads the top-folder file `name` (at most capacity bytes). 0 read (bytes_read =
// min(full_size, capacity)), 1 no such file in the top folder, -1 error with its message.
// capacity 0 (buffer may be null) learns the full size only. Only the top folder's table is
// read, and its walk ends at the name.
int read_image_file(const char* image_path, const char* name, uint8_t* buffer, size_t capacity,
                    size_t* bytes_read, uint64_t* full_size, char* error, size_t error_size);

// read_image_file on an image already open, with the kind of a failure in fault (may be
// null; kImageFine unless the result is -1).
int read_disc_image_file(const ImageSource* source, const char* name, uint8_t* buffer,
                         size_t capacity, size_t* bytes_read, uint64_t* full_size,
                         ImageFault* fault, char* error, size_t error_size);
