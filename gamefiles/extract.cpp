#include "gamefiles/extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "gamefiles/disk_output.h"
#include "gamefiles/names.h"

namespace {

const char kNotAllowed[] = "The disc image has a file name that is not allowed.";
const char kDiskFull[] =
    "Not enough free space to unpack the game (it needs about as much again as the image).";

int write_all(const ExtractOutput* output, int file, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    int64_t n = output->write(output->context, file, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress and no reason given: not a stale errno's
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void set_write_error(DiscImageContext* ctx, const char* path, int error) {
  if (error == ENOSPC)
    fail_once(ctx, kImageWriteError, kDiskFull);
  else
    fail_once(ctx, kImageWriteError, "Could not write %s: %s", path, strerror(error));
}

// Copies the file's bytes through the one buffer, reporting progress.
int write_file_data(DiscImageContext* ctx, int out, uint64_t offset, uint32_t size,
                    const char* path) {
  uint32_t remaining = size;
  while (remaining > 0) {
    uint32_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (read_image_bytes(ctx, ctx->copy_buffer, chunk, offset) != 0) return -1;
    if (write_all(ctx->output, out, ctx->copy_buffer, chunk) != 0) {
      set_write_error(ctx, path, errno);
      return -1;
    }
    offset += chunk, remaining -= chunk;
    ctx->bytes_done += chunk;
    if (ctx->progress != nullptr && ctx->bytes_done >= ctx->next_report) {
      ctx->next_report = ctx->bytes_done + kReportInterval;
      if (ctx->progress(ctx->user_data, ctx->bytes_done, ctx->bytes_total) != 0) {
        fail_once(ctx, kImageCancelled, "Cancelled.");
        return -1;
      }
    }
  }
  return 0;
}

// Bytes in tenths of a GB (1024^3 bytes, as Windows shows sizes), rounded up or down.
uint64_t tenths_of_gb(uint64_t bytes, bool round_up) {
  constexpr uint64_t kGb = uint64_t{1} << 30;
  const uint64_t part = (bytes % kGb) * 10;
  return bytes / kGb * 10 + part / kGb + (round_up && part % kGb != 0 ? 1 : 0);
}

// Before the first byte is written: an unpack that can't fit stops with nothing on the disk,
// rather than minutes later when the disk is full.
int check_room(DiscImageContext* ctx, const char* target) {
  const ExtractOutput* out = ctx->output;
  if (out->free_bytes == nullptr) return 0;
  char drive[kMessageBytes / 4];
  const int64_t free_bytes = out->free_bytes(out->context, target, drive, sizeof drive);
  if (unpack_fits(ctx->bytes_total, free_bytes)) return 0;
  char text[kMessageBytes];
  format_no_room(text, sizeof text, ctx->bytes_total, free_bytes, drive);
  fail_once(ctx, kImageWriteError, "%s", text);
  return -1;
}

// The parents of the target made through the output; the first failure's reason kept.
struct TargetParents {
  const ExtractOutput* out;
  int error;
};

void make_target_parent(void* context, const char* prefix) {
  auto* parents = static_cast<TargetParents*>(context);
  const ExtractOutput* out = parents->out;
  if (out->make_folder(out->context, prefix) != 0 && errno != EEXIST && parents->error == 0)
    parents->error = errno;
}

// Creates the target folder and its parents, cut at every '/' only: a target written with
// backslashes (the unpack window's, whose tree the window has made first, or the tool's as
// typed on Windows) is made whole, and a missing parent fails with its reason.
int create_target(DiscImageContext* ctx, const char* target) {
  const ExtractOutput* out = ctx->output;
  size_t n = strlen(target);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) {
    fail_once(ctx, kImageWriteError, "Could not create %s: %s", target, strerror(ENOMEM));
    return -1;
  }
  memcpy(copy, target, n + 1);
  TargetParents parents{out, 0};
  for_each_parent(copy, 1, "/", make_target_parent, &parents);
  free(copy);
  int prefix_error = parents.error;
  if (out->make_folder(out->context, target) != 0 && errno != EEXIST) prefix_error = errno;
  if (prefix_error == 0) return 0;
  fail_once(ctx, kImageWriteError, "Could not create %s: %s", target, strerror(prefix_error));
  return -1;
}

// One entry whose left subtree is done: check its name, then create or measure/write it.
int handle_entry(DiscImageContext* ctx, const DirEntry& e, const char* path, int folder_depth) {
  // The first pass checked the whole table (check_names); the second checks again, since it
  // must not trust that the image stayed the same.
  if (!ctx->counting_only && !is_safe_name(e.name, e.name_length)) {
    fail_once(ctx, kImageDamaged, kNotAllowed);
    return -1;
  }
  size_t parent = strlen(path);
  char* child = static_cast<char*>(malloc(parent + e.name_length + 2));
  if (child == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  memcpy(child, path, parent);
  child[parent] = kPathSeparator;  // messages name the path as the system writes it
  memcpy(child + parent + 1, e.name, e.name_length);
  child[parent + 1 + e.name_length] = '\0';

  int r = 0;
  if (e.attributes & kAttributeDirectory) {
    const ExtractOutput* out = ctx->output;
    if (!ctx->counting_only && out->make_folder(out->context, child) != 0 && errno != EEXIST) {
      fail_once(ctx, kImageWriteError, "Could not create the folder %s: %s", child,
                strerror(errno));
      r = -1;
    } else if (e.size != 0) {
      r = extract_dir(ctx, e.first_sector, e.size, child, folder_depth + 1);
    }
  } else {
    r = copy_image_file(ctx, e.first_sector, e.size, child);
  }
  free(child);
  return r;
}

// The offsets of one table's entries in walk order.
struct EntryList {
  uint32_t* offsets;
  size_t count;
  size_t capacity;
};

bool add_entry(DiscImageContext* ctx, EntryList* list, uint32_t offset) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity ? 2 * list->capacity : 64;
    auto* grown = static_cast<uint32_t*>(realloc(list->offsets, capacity * sizeof(uint32_t)));
    if (grown == nullptr) {
      fail_once(ctx, kImageOutOfMemory, "Out of memory.");
      return false;
    }
    list->offsets = grown;
    list->capacity = capacity;
  }
  list->offsets[list->count++] = offset;
  return true;
}

// The tree is walked with a list of the nodes whose left subtree is in progress instead of
// recursion, so that a hostile image (1024 levels per table, 33 tables deep) cannot exhaust
// the worker thread's stack. Order and limits are those of the recursive walk; a table whose
// pointers loop ends at the first entry reached twice.
int collect_entries(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                    uint32_t entry_offset, int tree_depth, EntryList* list) {
  start_table_walk(ctx);
  uint32_t waiting[kMaxTreeDepth];
  int waiting_count = 0;
  uint64_t offset = entry_offset;
  for (;;) {
    DirEntry e;
    int found;
    for (;;) {  // down the left children
      if (!reach_dir_entry(ctx, table, table_size, offset, tree_depth + waiting_count)) return -1;
      found = decode_dir_entry(ctx, table, table_size, offset, &e);
      if (found < 0) return -1;
      if (found == 1 || e.left == 0) break;
      if (tree_depth + waiting_count >= kMaxTreeDepth) {
        fail_once(ctx, kImageDamaged, "The disc image's directory is malformed.");
        return -1;
      }
      waiting[waiting_count++] = static_cast<uint32_t>(offset);
      offset = e.left * 4u;
    }
    for (;;) {  // this entry, then each waiting one, until one has a right child
      if (found == 0) {
        if (!add_entry(ctx, list, static_cast<uint32_t>(offset))) return -1;
        if (e.right != 0) {
          offset = e.right * 4u;
          break;
        }
      }
      if (waiting_count == 0) return 0;
      offset = waiting[--waiting_count];
      found = decode_dir_entry(ctx, table, table_size, offset, &e);  // decoded once already
    }
  }
}

struct Name {
  const uint8_t* bytes;
  size_t length;
};

// Every name of the table is one the extraction may create, and no two of them are one file
// name where names fold.
int check_names(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                const EntryList& list) {
  auto* names = static_cast<Name*>(malloc((list.count ? list.count : 1) * sizeof(Name)));
  if (names == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  int r = 0;
  for (size_t i = 0; i < list.count && r == 0; ++i) {
    DirEntry e;
    decode_dir_entry(ctx, table, table_size, list.offsets[i], &e);  // decoded once already
    names[i] = Name{e.name, e.name_length};
    if (!is_safe_name(e.name, e.name_length)) r = -1;
  }
  if (r == 0) {
    std::sort(names, names + list.count, [](const Name& a, const Name& b) {
      return compare_names_folded(a.bytes, a.length, b.bytes, b.length) < 0;
    });
    for (size_t i = 1; i < list.count && r == 0; ++i)
      if (compare_names_folded(names[i - 1].bytes, names[i - 1].length, names[i].bytes,
                               names[i].length) == 0)
        r = -1;
  }
  free(names);
  if (r != 0) fail_once(ctx, kImageDamaged, kNotAllowed);
  return r;
}

}  // namespace

bool unpack_fits(uint64_t needed, int64_t free_bytes) {
  return free_bytes < 0 || needed <= static_cast<uint64_t>(free_bytes);
}

void format_no_room(char* out, size_t size, uint64_t needed, int64_t free_bytes,
                    const char* drive) {
  const uint64_t need = tenths_of_gb(needed, true);
  const uint64_t have = free_bytes > 0 ? tenths_of_gb(static_cast<uint64_t>(free_bytes), false) : 0;
  format_into(out, size,
              "There is not enough free space on %s to unpack the game: it needs %llu.%llu GB, "
              "and %llu.%llu GB is free. Free up some space there, then try again.",
              drive != nullptr && drive[0] != '\0' ? drive : "the drive",
              static_cast<unsigned long long>(need / 10), static_cast<unsigned long long>(need % 10),
              static_cast<unsigned long long>(have / 10), static_cast<unsigned long long>(have % 10));
}

int copy_image_file(DiscImageContext* ctx, uint32_t first_sector, uint32_t size,
                    const char* path) {
  if (!file_fits_image(ctx, first_sector, size)) return -1;
  if (ctx->counting_only) {
    ctx->bytes_total += size;
    return 0;
  }
  const ExtractOutput* out = ctx->output;
  int file = out->create_file(out->context, path);
  if (file < 0) {
    if (errno == EEXIST)
      fail_once(ctx, kImageDamaged, kNotAllowed);  // another name of the image led here
    else
      fail_once(ctx, kImageWriteError, "Could not create %s: %s", path, strerror(errno));
    return -1;
  }
  uint64_t offset = ctx->base + static_cast<uint64_t>(first_sector) * kSectorSize;
  if (write_file_data(ctx, file, offset, size, path) != 0) {
    out->close(out->context, file);
    return -1;
  }
  if (out->close(out->context, file) != 0) {
    set_write_error(ctx, path, errno);  // a deferred write can report a full disk here
    return -1;
  }
  return 0;
}

int extract_entries(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                    uint32_t entry_offset, const char* path, int folder_depth, int tree_depth) {
  EntryList list = {nullptr, 0, 0};
  int r = collect_entries(ctx, table, table_size, entry_offset, tree_depth, &list);
  if (r == 0 && ctx->counting_only) r = check_names(ctx, table, table_size, list);
  for (size_t i = 0; i < list.count && r == 0; ++i) {
    DirEntry e;
    decode_dir_entry(ctx, table, table_size, list.offsets[i], &e);  // decoded once already
    r = handle_entry(ctx, e, path, folder_depth);
  }
  free(list.offsets);
  return r;
}

int extract_dir(DiscImageContext* ctx, uint32_t first_sector, uint32_t table_size,
                const char* path, int depth) {
  if (depth > kMaxFolderDepth) {
    fail_once(ctx, kImageDamaged, "The disc image's folders are nested too deeply (damaged image?).");
    return -1;
  }
  if (table_size == 0) return 0;
  uint8_t* table = load_dir_table(
      ctx, first_sector, table_size,
      "A directory lies outside the disc image (damaged or incomplete image?).");
  if (table == nullptr) return -1;
  int r = extract_entries(ctx, table, table_size, 0, path, depth, 0);
  free(table);
  return r;
}

namespace {

void start_pass(DiscImageContext* ctx, int counting_only) {
  ctx->counting_only = counting_only;
  ctx->entries_examined = 0;
  ctx->table_bytes = 0;
  ctx->table_bytes_reported = 0;
}

int run_passes(DiscImageContext* ctx, const char* target, uint32_t root_sector,
               uint32_t root_size) {
  start_pass(ctx, 1);
  if (extract_dir(ctx, root_sector, root_size, target, 0) != 0) return -1;
  if (ctx->bytes_total == 0) {
    fail_once(ctx, kImageDamaged, "The disc image has no files in it.");
    return -1;
  }
  // The copy buffer is needed only now, and never larger than the files: most images that
  // are refused never allocate it.
  const size_t buffer_size = ctx->bytes_total < kCopyChunk ? ctx->bytes_total : kCopyChunk;
  ctx->copy_buffer = static_cast<uint8_t*>(malloc(buffer_size));
  if (ctx->copy_buffer == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  if (check_room(ctx, target) != 0) return -1;
  start_pass(ctx, 0);
  if (create_target(ctx, target) != 0) return -1;
  if (extract_dir(ctx, root_sector, root_size, target, 0) != 0) return -1;
  if (ctx->progress != nullptr) ctx->progress(ctx->user_data, ctx->bytes_total, ctx->bytes_total);
  return 0;
}

int measure_and_write(DiscImageContext* ctx, const char* target) {
  uint32_t root_sector = 0, root_size = 0;
  if (!find_context_volume(ctx, &root_sector, &root_size)) return -1;
  int r = run_passes(ctx, target, root_sector, root_size);
  free(ctx->copy_buffer);
  return r;
}

}  // namespace

int extract_disc_image(const ImageSource* source, const char* target_folder,
                       const ExtractOutput* output, ExtractProgressFn progress, void* user_data,
                       ImageFault* fault, char* error, size_t error_size) {
  DiscImageContext ctx;
  start_operation(&ctx, source, error, error_size);
  ctx.output = output;
  ctx.progress = progress;
  ctx.user_data = user_data;
  int r = measure_and_write(&ctx, target_folder);
  if (fault != nullptr) *fault = ctx.fault;
  return r;
}

int extract_image(const char* image_path, const char* target_folder, ExtractProgressFn progress,
                  void* user_data, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  DiscImage image;
  int step = open_image_file(image_path, &image);
  if (step != kImageOpened) {
    format_into(error, error_size,
                step == kImageOpenFailed ? "Could not open the disc image: %s"
                                         : "Could not read the disc image: %s",
                strerror(errno));
    return -1;
  }
  DiskOutput disk;
  init_disk_output(&disk);
  int r = extract_disc_image(&image.source, target_folder, &disk.output, progress, user_data,
                             nullptr, error, error_size);
  free_disk_output(&disk);
  close_disc_image(&image);
  return r;
}
