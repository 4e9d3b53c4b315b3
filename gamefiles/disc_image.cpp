#include "gamefiles/disc_image.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/device_names.h"
#include "common/fs.h"
#include "common/le.h"
#include "common/limits.h"
#include "common/text.h"
#include "gamefiles/block_image.h"

#include <sys/stat.h>

namespace {

// Byte offsets where the volume may begin; sector numbers inside the image count from whichever
// one matches.
constexpr uint64_t kBases[] = {0, 0x18300000, 0xFD90000, 0x2080000};
const char kMagic[] = "MICROSOFT*XBOX*MEDIA";  // 20 bytes, at 0 and at 0x7EC
const char kShorterMessage[] =
    "The disc image is shorter than its own directory says (a download that did not finish?).";
const char kDoesNotEnd[] = "The disc image's directory does not end (damaged image?).";

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The entry's name has no terminator, so the lengths must agree before any byte is compared. Only
// a to z are folded; other bytes must match exactly.
bool name_matches(const uint8_t* entry_name, size_t length, const char* name) {
  if (strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (upper_ascii(static_cast<char>(entry_name[i])) != upper_ascii(name[i])) return false;
  return true;
}

// The context pointer is the descriptor's number itself, not an address, so it must not be
// dereferenced.
int64_t read_file_at(const ImageSource* source, void* buffer, size_t count, uint64_t offset) {
  return read_at_fd(static_cast<int>(reinterpret_cast<intptr_t>(source->context)), buffer, count,
                    offset);
}

ImageSource file_source(int file, uint64_t size) {
  return ImageSource{read_file_at, reinterpret_cast<void*>(intptr_t{file}), size};
}

}  // namespace

namespace {

// The open file is a regular file (not a device, a pipe or a console).
bool regular_file_fd(int fd) {
#ifdef _WIN32
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

}  // namespace

bool path_names_device(const char* path) {
#ifdef _WIN32
  const char* name = path_file_name(path);
  if (is_windows_device_name(name, strlen(name), true)) return true;
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!separator(path[0]) || !separator(path[1]) || (path[2] != '.' && path[2] != '?') ||
      !separator(path[3]))
    return false;
  const char* rest = path + 4;
  const bool drive = ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') && rest[1] == ':';
  const bool share = (rest[0] | 0x20) == 'u' && (rest[1] | 0x20) == 'n' && (rest[2] | 0x20) == 'c' &&
                     separator(rest[3]);
  return !drive && !share;
#else
  (void)path;
  return false;
#endif
}

int open_image_file(const char* path, DiscImage* image) {
  image->block = nullptr;
  image->other_file = -1;
  image->file = -1;
  if (path_names_device(path)) return kImageNoFile;
#ifndef _WIN32
  // Opening a FIFO waits for a writer: what is there is asked first.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kImageNoFile;
#endif
  image->file = open_read_fd(path);
  if (image->file < 0) return kImageOpenFailed;
  if (!regular_file_fd(image->file)) {
    close_fd(image->file);
    image->file = -1;
    return kImageNoFile;
  }
  int64_t size = file_size_fd(image->file);
  if (size < 0) {
    int error = errno;
    close_fd(image->file);
    image->file = -1;
    errno = error;
    return kImageSizeFailed;
  }
  image->source = file_source(image->file, static_cast<uint64_t>(size));
  return kImageOpened;
}

int open_disc_image(const char* path, DiscImage* image, ImageFault* fault, char* error,
                    size_t error_size) {
  DiscImageContext ctx;
  start_operation(&ctx, nullptr, error, error_size);
  int step = open_image_file(path, image);
  if (step == kImageOpenFailed)
    fail_once(&ctx, kImageReadError, "Could not open the file: %s", strerror(errno));
  else if (step == kImageSizeFailed)
    fail_once(&ctx, kImageReadError, "Could not read the file: %s", strerror(errno));
  else if (step == kImageNoFile)
    fail_once(&ctx, kImageNotAFile, kNotAFileMessage);
  if (step == kImageOpened && open_compressed_image(path, image, &ctx.fault, error, error_size) != 0)
    close_disc_image(image);
  if (fault) *fault = ctx.fault;
  return ctx.fault == kImageFine ? 0 : -1;
}

namespace {

// Opens the other part of a compressed image named NAME.1 or NAME.2: its source, or false with
// the message (which names it and says which part it is).
bool open_other_part(DiscImageContext* ctx, const char* other, int part, DiscImage* image,
                     ImageSource* source) {
  const char* which = part == 1 ? "second" : "first";
  errno = ENAMETOOLONG;  // a path whose other part's name does not fit
  image->other_file = other[0] != '\0' ? open_read_fd(other) : -1;
  int64_t size = image->other_file >= 0 ? file_size_fd(image->other_file) : -1;
  if (size >= 0) {
    *source = file_source(image->other_file, static_cast<uint64_t>(size));
    return true;
  }
  fail_once(ctx, kImageReadError, "Could not %s %s, the %s part of this disc image: %s",
            image->other_file < 0 ? "open" : "read", path_file_name(other), which,
            strerror(errno));
  return false;
}

}  // namespace

int open_compressed_image(const char* path, DiscImage* image, ImageFault* fault, char* error,
                          size_t error_size) {
  DiscImageContext ctx;
  start_operation(&ctx, nullptr, error, error_size);
  if (fault) *fault = kImageFine;
  char other[kUtf8PathBytes];
  const int part = image_part_of(path, other, sizeof other);
  uint8_t head[32] = {0};
  const int64_t got = image->source.read_at(&image->source, head, sizeof head, 0);
  const BlockFormat format = block_format_of(head, got > 0 ? static_cast<size_t>(got) : 0);
  // A second CSO part has no header: its name says what it is. Any other file is taken by its
  // first bytes.
  const bool cso_tail = part == 2 && ascii_iends_with(path, ".cso");
  if (format == kBlockNone && !cso_tail) return 0;
  BlockPart parts[2];
  int count = 1;
  parts[0] = BlockPart{image->source, path_file_name(path)};
  if (part != 0) {  // NAME.1 or NAME.2: both parts, the first one first
    ImageSource other_source;
    if (!open_other_part(&ctx, other, part, image, &other_source)) {
      if (fault) *fault = ctx.fault;
      return -1;
    }
    const BlockPart other_part{other_source, path_file_name(other)};
    parts[part == 1 ? 1 : 0] = other_part;
    parts[part == 1 ? 0 : 1] = BlockPart{image->source, path_file_name(path)};

    count = 2;
  }
  ImageSource block_source;
  ImageFault block_fault = kImageFine;
  const int r = open_block_image(parts, count, 0, &image->block, &block_source, &block_fault,
                                 error, error_size);
  if (r == 1) {  // the first part is no compressed image after all: the file is read as it is
    if (image->other_file >= 0) close_fd(image->other_file);
    image->other_file = -1;
    return 0;
  }
  if (fault) *fault = block_fault;
  if (r != 0) return -1;
  image->source = block_source;
  return 0;
}

void close_disc_image(DiscImage* image) {
  close_block_image(image->block);
  image->block = nullptr;
  if (image->other_file >= 0) close_fd(image->other_file);
  image->other_file = -1;
  if (image->file >= 0) close_fd(image->file);
  image->file = -1;
}

void start_operation(DiscImageContext* ctx, const ImageSource* source, char* error,
                     size_t error_size) {
  // Zero is also kImageFine, so the wipe clears the fault together with the counters and the visit
  // map.
  memset(ctx, 0, sizeof *ctx);
  ctx->source = source;
  ctx->image_size = source != nullptr ? source->size : 0;
  ctx->error = error;
  ctx->error_size = error_size;
  if (error != nullptr && error_size > 0) error[0] = '\0';
}

void fail_once(DiscImageContext* ctx, ImageFault fault, const char* format, ...) {
  // Kind and text are guarded separately: a caller without an error buffer still gets the kind,
  // and text already in the buffer is never replaced.
  if (ctx->fault == kImageFine) ctx->fault = fault;
  if (ctx->error == nullptr || ctx->error_size == 0 || ctx->error[0] != '\0') return;
  va_list args;
  va_start(args, format);
  vformat_into(ctx->error, ctx->error_size, format, args);
  va_end(args);
}

int read_exact(const ImageSource* source, void* buffer, uint64_t count, uint64_t offset) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    // A reader may return less than asked, so each turn asks for what is left. A count of
    // 0x50000000 is asked for as 0x40000000 first, then 0x10000000 if that came whole. A count of
    // 0 succeeds without calling the reader.
    uint64_t want = count - done < kMaxReadChunk ? count - done : kMaxReadChunk;
    int64_t got = source->read_at(source, out + done, static_cast<size_t>(want), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return 1;
    done += static_cast<uint64_t>(got);
  }
  return 0;
}

namespace {

// The source's own words for its last failure (a compressed image's): true when it had some.
bool source_failed(DiscImageContext* ctx) {
  const char* text = nullptr;
  const ImageFault fault =
      ctx->source->failure != nullptr ? ctx->source->failure(ctx->source, &text) : kImageFine;
  if (fault == kImageFine) return false;
  fail_once(ctx, fault, "%s", text);
  return true;
}

}  // namespace

int read_image_bytes(DiscImageContext* ctx, void* buffer, uint64_t count, uint64_t offset) {
  int r = read_exact(ctx->source, buffer, count, offset);
  if (r < 0 && source_failed(ctx)) return -1;
  if (r < 0)
    fail_once(ctx, kImageReadError, "Could not read the disc image: %s", strerror(errno));
  else if (r > 0)
    fail_once(ctx, kImageDamaged, kShorterMessage);
  return r == 0 ? 0 : -1;
}

bool find_volume(const ImageSource* source, uint64_t* base, uint32_t* root_sector,
                 uint32_t* root_size) {
  uint8_t sector[kSectorSize];
  for (uint64_t b : kBases) {
    // Testing the size against b first keeps the subtraction from wrapping. At least 0x10000 +
    // 2048 = 67584 bytes must follow the base, which also makes it smaller than the image size, as
    // image_range_fits relies on.
    if (source->size < b || source->size - b < kVolumeDescriptorOffset + kSectorSize) continue;
    if (read_exact(source, sector, kSectorSize, b + kVolumeDescriptorOffset) != 0) continue;
    // The second magic fills the sector's last 20 bytes: 0x7EC + 20 = 2048.
    if (memcmp(sector, kMagic, 20) != 0 || memcmp(sector + 0x7EC, kMagic, 20) != 0) continue;
    *base = b;
    *root_sector = le32(sector + 0x14);
    *root_size = le32(sector + 0x18);
    return true;
  }
  return false;
}

bool is_disc_image(const char* path) {
  DiscImage image;
  if (open_disc_image(path, &image, nullptr, nullptr, 0) != 0) return false;
  uint64_t base = 0;
  uint32_t sector = 0, root = 0;
  bool found = find_volume(&image.source, &base, &sector, &root);
  close_disc_image(&image);
  return found;
}

bool find_context_volume(DiscImageContext* ctx, uint32_t* root_sector, uint32_t* root_size) {
  if (find_volume(ctx->source, &ctx->base, root_sector, root_size)) return true;
  if (source_failed(ctx)) return false;  // a damaged block where a descriptor would be
  fail_once(ctx, kImageNotXbox, "That file is not an Xbox disc image.");
  return false;
}

// Only the map is cleared; entries_examined runs on, so its limit covers all tables of the
// operation together.
void start_table_walk(DiscImageContext* ctx) { memset(ctx->visits.seen, 0, sizeof ctx->visits.seen); }

bool visit_dir_entry(DiscImageContext* ctx, uint64_t offset) {
  constexpr size_t kWords = sizeof ctx->visits.seen / sizeof ctx->visits.seen[0];
  // Offset 260 is slot 65, which is bit 1 of word 1.
  const uint64_t slot = offset / 4, bit = uint64_t{1} << (slot % 64);
  // Every offset a walk reaches is a 16-bit count of 4 bytes, so slot < 65536.
  uint64_t& word = ctx->visits.seen[slot / 64 % kWords];
  // A repeated entry fails before it is counted. The 200000th new entry still passes and the next
  // one fails.
  if (!(word & bit) && ++ctx->entries_examined <= kMaxEntriesExamined) {
    word |= bit;
    return true;
  }
  fail_once(ctx, kImageDamaged, kDoesNotEnd);
  return false;
}

namespace {

const char kMalformed[] = "The disc image's directory is malformed.";
const char kOutOfMemory[] = "Out of memory.";

// Room for needed items, the capacity doubled as often as that takes: false with the
// out-of-memory message when it can't be had.
template <typename T>
bool make_room(DiscImageContext* ctx, T** items, uint32_t* capacity, uint64_t needed) {
  if (needed <= *capacity) return true;
  uint64_t grown = *capacity != 0 ? *capacity : 64;
  while (grown < needed) grown *= 2;
  T* more = grown <= UINT32_MAX ? static_cast<T*>(realloc(*items, grown * sizeof(T))) : nullptr;
  if (more == nullptr) {
    fail_once(ctx, kImageOutOfMemory, kOutOfMemory);
    return false;
  }
  *items = more;
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

// One directory entry as its table holds it. The name points into the table and is not
// terminated.
struct DirEntry {
  uint16_t left;   // offset of the left child in 4-byte units; 0 = none
  uint16_t right;  // the same for the right child
  uint32_t first_sector;
  uint32_t size;
  uint8_t attributes;
  uint8_t name_length;
  const uint8_t* name;
};

// Decodes the entry at `offset` of a loaded table with its bounds checked: 0 an entry, 1 no
// entry at this place (left 0xFFFF), -1 error with its message set. The one place where raw
// directory bytes are read.
int decode_dir_entry(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                     uint64_t offset, DirEntry* out) {
  // In a table of 2048 bytes an entry at 2036 is refused, since 2036 + 14 = 2050. The offset is 64
  // bits wide, so the sum cannot wrap.
  if (offset + kDirEntryFixedSize > table_size) {
    fail_once(ctx, kImageDamaged, "A directory entry lies outside its directory (damaged image?).");
    return -1;
  }
  const uint8_t* e = table + offset;
  out->left = le16(e);
  // Only left is filled in at this point, so callers must not use the other fields after a result
  // of 1.
  if (out->left == 0xFFFF) return 1;
  out->name_length = e[13];
  if (offset + kDirEntryFixedSize + out->name_length > table_size) {
    fail_once(ctx, kImageDamaged, "A file name runs past its directory (damaged image?).");
    return -1;
  }
  out->right = le16(e + 2);
  out->first_sector = le32(e + 4);
  out->size = le32(e + 8);
  out->attributes = e[12];
  // The name is borrowed from the table and is valid only until the table is freed.
  out->name = e + kDirEntryFixedSize;
  return 0;
}

// What the walk of one table keeps beside the visit marks: the entries whose left subtree is
// being walked, decoded already, and the depth (left links from the table's first entry) at
// which each place was first reached.
struct TableWalk {
  DirEntry waiting[kMaxTreeDepth];
  uint32_t* reached;  // slot << 16 | depth, in the order reached
  uint32_t reached_count;
  uint32_t reached_capacity;
};

TableWalk* new_table_walk(DiscImageContext* ctx) {
  auto* walk = static_cast<TableWalk*>(malloc(sizeof(TableWalk)));
  if (walk == nullptr) {
    fail_once(ctx, kImageOutOfMemory, kOutOfMemory);
    return nullptr;
  }
  walk->reached = nullptr;
  walk->reached_count = walk->reached_capacity = 0;
  return walk;
}

void free_table_walk(TableWalk* walk) {
  if (walk != nullptr) free(walk->reached);
  free(walk);
}

// The walk reaches offset at depth. Reached again deeper than at first, it has come back
// through a left link: a left subtree that holds its own root, the depth case without end,
// which gets "The disc image's directory is malformed." (as an endless left chain would);
// other loops keep visit_dir_entry's does-not-end message.
bool reach_dir_entry(DiscImageContext* ctx, TableWalk* walk, uint64_t offset, int depth) {
  const uint32_t slot = static_cast<uint32_t>(offset / 4);  // < 65536: see visit_dir_entry
  if ((ctx->visits.seen[slot / 64 % (65536 / 64)] >> (slot % 64)) & 1) {
    for (uint32_t i = 0; i < walk->reached_count; ++i) {
      if (walk->reached[i] >> 16 != slot) continue;
      if (static_cast<int>(walk->reached[i] & 0xFFFF) < depth) {
        fail_once(ctx, kImageDamaged, kMalformed);
        return false;
      }
      break;
    }
  }
  if (!visit_dir_entry(ctx, offset) ||
      !make_room(ctx, &walk->reached, &walk->reached_capacity, uint64_t{walk->reached_count} + 1))
    return false;
  walk->reached[walk->reached_count++] = slot << 16 | static_cast<uint32_t>(depth);
  return true;
}

bool add_record(DiscImageContext* ctx, DirTree* tree, const DirEntry& e) {
  if (!make_room(ctx, &tree->records, &tree->capacity, uint64_t{tree->count} + 1) ||
      !make_room(ctx, &tree->names, &tree->names_capacity,
                 uint64_t{tree->names_used} + e.name_length))
    return false;
  if (e.name_length != 0) memcpy(tree->names + tree->names_used, e.name, e.name_length);
  tree->records[tree->count++] =
      DirRecord{e.first_sector, e.size, tree->names_used, 0, 0, e.attributes, e.name_length};
  tree->names_used += e.name_length;
  return true;
}

// Walks one loaded table from its first entry: an entry, its whole left subtree, then on to
// the right, each entry decoded once, when it is reached. With a name, the walk ends at the
// first entry reached that has it: 1 with the entry in found. With a tree, each entry becomes
// a record of it in the order left subtree, entry, right subtree. 0 when the walk is done, -1
// on a failure (message set). The entries whose left subtree is in progress are kept in a
// list instead of on the stack, so that a hostile image (1024 levels per table) cannot
// exhaust a thread's stack.
int walk_dir_table(DiscImageContext* ctx, TableWalk* walk, const uint8_t* table,
                   uint32_t table_size, const char* name, DirEntry* found, DirTree* tree) {
  start_table_walk(ctx);
  walk->reached_count = 0;
  int waiting = 0;  // also the depth of the entry reached next
  uint64_t offset = 0;
  for (;;) {
    DirEntry e;
    int r;
    for (;;) {  // down the left children
      if (!reach_dir_entry(ctx, walk, offset, waiting)) return -1;
      r = decode_dir_entry(ctx, table, table_size, offset, &e);
      if (r < 0) return -1;
      if (r == 0 && name != nullptr && name_matches(e.name, e.name_length, name)) {
        *found = e;
        return 1;
      }
      if (r == 1 || e.left == 0) break;
      if (waiting >= kMaxTreeDepth) {
        fail_once(ctx, kImageDamaged, kMalformed);
        return -1;
      }
      walk->waiting[waiting++] = e;
      offset = e.left * 4u;
    }
    for (;;) {  // this entry, then each waiting one, until one has a right child
      if (r == 0) {
        if (tree != nullptr && !add_record(ctx, tree, e)) return -1;
        if (e.right != 0) {
          offset = e.right * 4u;
          break;
        }
      }
      if (waiting == 0) return 0;
      e = walk->waiting[--waiting];
      r = 0;
    }
  }
}

bool image_range_fits(const DiscImageContext* ctx, uint32_t first_sector, uint64_t size) {
  uint64_t room = ctx->image_size - ctx->base;  // find_volume guarantees base < image size
  uint64_t start = static_cast<uint64_t>(first_sector) * kSectorSize;
  // With a room of 10000 bytes, sector 4 starts at 8192 and leaves 1808 for the size. Testing
  // start first keeps the subtraction from wrapping.
  return start <= room && size <= room - start;
}

// A file's data lies within the image, else false with the shorter-than-its-directory message.
bool file_fits_image(DiscImageContext* ctx, uint32_t first_sector, uint64_t size) {
  if (image_range_fits(ctx, first_sector, size)) return true;
  fail_once(ctx, kImageDamaged, kShorterMessage);
  return false;
}

// Counts table bytes read; with a progress callback, reports (0, 0) every 4 MiB, and a stop
// asked through the context's flag is seen after each piece of a table. False when asked to
// stop.
bool note_table_bytes(DiscImageContext* ctx, uint32_t count) {
  ctx->table_bytes += count;
  if (!stop_asked(ctx)) {
    if (ctx->progress == nullptr || ctx->table_bytes - ctx->table_bytes_reported < kTableReportInterval)
      return true;
    ctx->table_bytes_reported = ctx->table_bytes;
    if (ctx->progress(ctx->user_data, 0, 0) == 0) return true;
  }
  fail_once(ctx, kImageCancelled, "Cancelled.");
  return false;
}

// Reads one directory table whole after checking its size limit and that it lies within the
// image; null with the message set (outside_message when it does not fit) on failure. The
// tables read in one operation add up to no more than the image itself: past that, a
// directory that leads back into itself gets the does-not-end message.
uint8_t* load_dir_table(DiscImageContext* ctx, uint32_t first_sector, uint32_t size,
                        const char* outside_message) {
  if (size > kMaxTableSize || !image_range_fits(ctx, first_sector, size)) {
    fail_once(ctx, kImageDamaged, "%s", outside_message);
    return nullptr;
  }
  // Tables lie side by side in a sound image, so one operation never reads more of them than
  // the image holds; more means the same tables are read again and again.
  const uint64_t room = ctx->image_size - ctx->base;
  if (ctx->table_bytes > room || size > room - ctx->table_bytes) {
    fail_once(ctx, kImageDamaged, kDoesNotEnd);
    return nullptr;
  }
  uint8_t* table = static_cast<uint8_t*>(malloc(size));
  if (table == nullptr) {
    fail_once(ctx, kImageOutOfMemory, kOutOfMemory);
    return nullptr;
  }
  const uint64_t at = ctx->base + static_cast<uint64_t>(first_sector) * kSectorSize;
  for (uint32_t done = 0; done < size;) {
    uint32_t piece = size - done < kTableReportInterval ? size - done : kTableReportInterval;
    if (read_image_bytes(ctx, table + done, piece, at + done) != 0 ||
        !note_table_bytes(ctx, piece)) {
      free(table);
      return nullptr;
    }
    done += piece;
  }
  return table;
}

// The folder of record `index`, `depth` folders below the top one, and everything below it.
// Its table is freed before anything below it is read: the records hold what is needed.
int read_folder(DiscImageContext* ctx, TableWalk* walk, FolderCheckFn check, DirTree* tree,
                uint32_t index, int depth) {
  if (depth > kMaxFolderDepth) {
    fail_once(ctx, kImageDamaged, "The disc image's folders are nested too deeply (damaged image?).");
    return -1;
  }
  const DirRecord folder = tree->records[index];
  if (folder.size == 0) return 0;
  uint8_t* table = load_dir_table(
      ctx, folder.first_sector, folder.size,
      "A directory lies outside the disc image (damaged or incomplete image?).");
  if (table == nullptr) return -1;
  const uint32_t first = tree->count;
  int r = walk_dir_table(ctx, walk, table, folder.size, nullptr, nullptr, tree);
  free(table);
  if (r != 0) return -1;
  const uint32_t end = tree->count;
  tree->records[index].first_child = first;
  tree->records[index].child_count = end - first;
  if (check != nullptr && check(ctx, tree, tree->records[index]) != 0) return -1;
  for (uint32_t i = first; i < end; ++i) {
    const DirRecord entry = tree->records[i];  // (a copy: the folders below add records)
    if (entry.attributes & kAttributeDirectory) {
      if (entry.size != 0 && read_folder(ctx, walk, check, tree, i, depth + 1) != 0) return -1;
    } else {
      if (!file_fits_image(ctx, entry.first_sector, entry.size)) return -1;
      tree->file_bytes += entry.size;
    }
  }
  return 0;
}

}  // namespace

int read_dir_tree(DiscImageContext* ctx, uint32_t root_sector, uint32_t root_size,
                  FolderCheckFn check, DirTree* tree) {
  memset(tree, 0, sizeof *tree);
  TableWalk* walk = new_table_walk(ctx);
  const DirEntry top = {0, 0, root_sector, root_size, kAttributeDirectory, 0, nullptr};
  // Room for a name from the start, so that even an empty one points somewhere.
  int r = walk != nullptr && make_room(ctx, &tree->names, &tree->names_capacity, 1) &&
                  add_record(ctx, tree, top)
              ? read_folder(ctx, walk, check, tree, 0, 0)
              : -1;
  free_table_walk(walk);
  return r;
}

void free_dir_tree(DirTree* tree) {
  free(tree->records);
  free(tree->names);
  memset(tree, 0, sizeof *tree);
}

namespace {

// Looks `name` up in the top folder: 0 with its place, 1 not there, -1 error.
int find_top_entry(DiscImageContext* ctx, const char* name, uint32_t* sector, uint32_t* size) {
  uint32_t root_sector = 0, root_size = 0;
  if (!find_context_volume(ctx, &root_sector, &root_size)) return -1;
  if (root_size == 0) return 1;
  uint8_t* table = load_dir_table(
      ctx, root_sector, root_size,
      "The disc image's top folder lies outside it (damaged or incomplete image?).");
  if (table == nullptr) return -1;
  TableWalk* walk = new_table_walk(ctx);
  DirEntry e;
  int r = walk != nullptr ? walk_dir_table(ctx, walk, table, root_size, name, &e, nullptr) : -1;
  free_table_walk(walk);
  free(table);
  if (r < 0) return -1;
  if (r == 0 || (e.attributes & kAttributeDirectory)) return 1;
  *sector = e.first_sector;
  *size = e.size;
  return 0;
}

int read_found_file(DiscImageContext* ctx, uint32_t sector, uint32_t size, uint8_t* buffer,
                    size_t capacity) {
  // The file's full size must fit, even when the caller's capacity asks for only its first bytes.
  if (!file_fits_image(ctx, sector, size)) return -1;
  uint64_t want = size < capacity ? size : capacity;
  // Returning here keeps a null buffer with capacity 0 away from the reader.
  if (want == 0) return 0;
  return read_image_bytes(ctx, buffer, want,
                          ctx->base + static_cast<uint64_t>(sector) * kSectorSize);
}

}  // namespace

int read_disc_image_file(const ImageSource* source, const char* name, uint8_t* buffer,
                         size_t capacity, size_t* bytes_read, uint64_t* full_size,
                         ImageFault* fault, char* error, size_t error_size) {
  if (bytes_read) *bytes_read = 0;
  if (full_size) *full_size = 0;
  DiscImageContext ctx;
  start_operation(&ctx, source, error, error_size);
  uint32_t sector = 0, size = 0;
  int r = find_top_entry(&ctx, name, &sector, &size);
  if (r == 0) r = read_found_file(&ctx, sector, size, buffer, capacity);
  // The fault is handed over before the early return so that failures report their kind too.
  if (fault) *fault = ctx.fault;
  if (r != 0) return r;
  if (bytes_read) *bytes_read = size < capacity ? size : capacity;
  if (full_size) *full_size = size;
  return 0;
}

int read_image_file(const char* image_path, const char* name, uint8_t* buffer, size_t capacity,
                    size_t* bytes_read, uint64_t* full_size, char* error, size_t error_size) {
  if (bytes_read) *bytes_read = 0;
  if (full_size) *full_size = 0;
  if (error && error_size) error[0] = '\0';
  DiscImage image;
  if (open_disc_image(image_path, &image, nullptr, error, error_size) != 0) return -1;
  int r = read_disc_image_file(&image.source, name, buffer, capacity, bytes_read, full_size,
                               nullptr, error, error_size);
  // The result is kept in r so that the image is closed whether the read worked or not.
  close_disc_image(&image);
  return r;
}
