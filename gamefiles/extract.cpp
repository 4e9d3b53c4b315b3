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
const char kOverlap[] = "The disc image's files overlap one another (damaged image?).";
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

// "<words><path>: <the system's reason>", the path cut in its middle to leave the reason room
// in the caller's buffer however long the path is.
void fail_on_path(DiscImageContext* ctx, ImageFault fault, const char* words, const char* path,
                  int error) {
  const char* reason = strerror(error);
  const size_t around = strlen(words) + 2 + strlen(reason) + 1;
  size_t room = ctx->error_size > around ? ctx->error_size - around + 1 : 1;
  if (room > kMessagePathSize) room = kMessagePathSize;
  char shown[kMessagePathSize];
  fail_once(ctx, fault, "%s%s: %s", words, fit_path(shown, room, path), reason);
}

void set_write_error(DiscImageContext* ctx, const char* path, int error) {
  if (error == ENOSPC)
    fail_once(ctx, kImageWriteError, kDiskFull);
  else
    fail_on_path(ctx, kImageWriteError, "Could not write ", path, error);
}

// A stop asked through the cancel flag, with its message.
bool stopped(DiscImageContext* ctx) {
  if (!stop_asked(ctx)) return false;
  fail_once(ctx, kImageCancelled, "Cancelled.");
  return true;
}

// Copies the file's bytes through the one buffer, reporting progress.
int write_file_data(DiscImageContext* ctx, int out, uint64_t offset, uint32_t size,
                    const char* path) {
  uint32_t remaining = size;
  while (remaining > 0) {
    if (stopped(ctx)) return -1;
    uint32_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (read_image_bytes(ctx, ctx->copy_buffer, chunk, offset) != 0) return -1;
    if (write_all(ctx->output, out, ctx->copy_buffer, chunk) != 0) {
      set_write_error(ctx, path, errno);
      return -1;
    }
    if (const ExtractWatch* watch = ctx->output->watch) watch->piece(watch->context, ctx->copy_buffer, chunk);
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

// A folder the extraction made, or found empty, is new: nothing in it but what the extraction
// writes, so its files are created without a look for one there first.
bool folder_is_new(const ExtractOutput* out, const char* path, bool made) {
  if (out->create_new_file == nullptr) return false;
  return made || (out->folder_is_empty != nullptr && out->folder_is_empty(out->context, path));
}

// Creates the target folder and its parents, cut at every '/' only: a target written with
// backslashes (the unpack window's, whose tree the window has made first, or the tool's as
// typed on Windows) is made whole, and a missing parent fails with its reason. 0 (with fresh:
// the target is new), or -1.
int create_target(DiscImageContext* ctx, const char* target, bool* fresh) {
  const ExtractOutput* out = ctx->output;
  size_t n = strlen(target);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) {
    fail_on_path(ctx, kImageWriteError, "Could not create ", target, ENOMEM);
    return -1;
  }
  memcpy(copy, target, n + 1);
  TargetParents parents{out, 0};
  for_each_parent(copy, 1, "/", make_target_parent, &parents);
  free(copy);
  int prefix_error = parents.error;
  const bool made = out->make_folder(out->context, target) == 0;
  if (!made && errno != EEXIST) prefix_error = errno;
  if (prefix_error == 0) {
    *fresh = folder_is_new(out, target, made);
    return 0;
  }
  fail_on_path(ctx, kImageWriteError, "Could not create ", target, prefix_error);
  return -1;
}

struct Extent {
  uint64_t start, end;
};

// No two non-empty files share a byte of the image. Files that overlap would let a small image
// write without bound (thousands of names for one extent), so such an image is damaged; and
// with every file within the image, what the unpack writes is at most the image's size.
int check_extents(DiscImageContext* ctx, const DirTree* tree) {
  auto* extents = static_cast<Extent*>(malloc((tree->count ? tree->count : 1) * sizeof(Extent)));
  if (extents == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  size_t n = 0;
  for (uint32_t i = 1; i < tree->count; ++i) {
    const DirRecord& e = tree->records[i];
    if ((e.attributes & kAttributeDirectory) || e.size == 0) continue;
    const uint64_t start = uint64_t{e.first_sector} * kSectorSize;
    extents[n++] = Extent{start, start + e.size};
  }
  std::sort(extents, extents + n, [](const Extent& a, const Extent& b) { return a.start < b.start; });
  bool overlap = false;
  for (size_t i = 1; i < n && !overlap; ++i) overlap = extents[i].start < extents[i - 1].end;
  free(extents);
  if (!overlap) return 0;
  fail_once(ctx, kImageDamaged, kOverlap);
  return -1;
}

struct Name {
  const uint8_t* bytes;
  size_t length;
};

// Every name of the folder is one the extraction may create, and no two of them are one file
// name where names fold.
int check_names(DiscImageContext* ctx, const DirTree* tree, const DirRecord& folder) {
  const size_t count = folder.child_count;
  auto* names = static_cast<Name*>(malloc((count ? count : 1) * sizeof(Name)));
  if (names == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  int r = 0;
  for (size_t i = 0; i < count && r == 0; ++i) {
    const DirRecord& e = tree->records[folder.first_child + i];
    names[i] = Name{dir_record_name(tree, e), e.name_length};
    if (!is_safe_name(names[i].bytes, names[i].length)) r = -1;
  }
  if (r == 0) {
    std::sort(names, names + count, [](const Name& a, const Name& b) {
      return compare_names_folded(a.bytes, a.length, b.bytes, b.length) < 0;
    });
    for (size_t i = 1; i < count && r == 0; ++i)
      if (compare_names_folded(names[i - 1].bytes, names[i - 1].length, names[i].bytes,
                               names[i].length) == 0)
        r = -1;
  }
  free(names);
  if (r != 0) fail_once(ctx, kImageDamaged, kNotAllowed);
  return r;
}

// Writes one file of the image at path, in a folder new to the extraction (fresh) or not.
int copy_image_file(DiscImageContext* ctx, const DirRecord& file, const char* path, bool fresh) {
  // The first pass counted every file: the second never writes more than that.
  if (file.size > ctx->bytes_total - ctx->bytes_done) {
    fail_once(ctx, kImageDamaged, kOverlap);
    return -1;
  }
  const ExtractOutput* out = ctx->output;
  int handle = fresh ? out->create_new_file(out->context, path) : out->create_file(out->context, path);
  if (handle < 0) {
    if (errno == EEXIST)
      fail_once(ctx, kImageDamaged, kNotAllowed);  // another name of the image led here
    else
      fail_on_path(ctx, kImageWriteError, "Could not create ", path, errno);
    return -1;
  }
  const ExtractWatch* watch = out->watch;
  if (watch != nullptr) watch->begin(watch->context, path, file.size);
  uint64_t offset = ctx->base + static_cast<uint64_t>(file.first_sector) * kSectorSize;
  if (write_file_data(ctx, handle, offset, file.size, path) != 0) {
    out->close(out->context, handle);
    return -1;
  }
  if (out->close(out->context, handle) != 0) {
    set_write_error(ctx, path, errno);  // a deferred write can report a full disk here
    return -1;
  }
  char refused[kMessageBytes / 2];
  if (watch != nullptr && watch->end(watch->context, path, refused, sizeof refused) != 0) {
    fail_once(ctx, kImageDamaged, "%s", refused);
    return -1;
  }
  return 0;
}

// The second pass, for one folder at path: its entries in order, each folder made and filled
// before the next entry. It writes the records the first pass read and checked; nothing of
// the directory is read again. Each folder is made once, and whether it is new (fresh) is
// known from then on.
int write_folder(DiscImageContext* ctx, const DirTree* tree, const DirRecord& folder,
                 const char* path, bool fresh) {
  int r = 0;
  for (uint32_t i = 0; i < folder.child_count && r == 0; ++i) {
    if (stopped(ctx)) return -1;  // before each file and folder, however small
    const DirRecord& e = tree->records[folder.first_child + i];
    size_t parent = strlen(path);
    char* child = static_cast<char*>(malloc(parent + e.name_length + 2));
    if (child == nullptr) {
      fail_once(ctx, kImageOutOfMemory, "Out of memory.");
      return -1;
    }
    memcpy(child, path, parent);
    child[parent] = kPathSeparator;  // messages name the path as the system writes it
    memcpy(child + parent + 1, dir_record_name(tree, e), e.name_length);
    child[parent + 1 + e.name_length] = '\0';
    if (e.attributes & kAttributeDirectory) {
      const ExtractOutput* out = ctx->output;
      const bool made = out->make_folder(out->context, child) == 0;
      if (!made && errno != EEXIST) {
        fail_on_path(ctx, kImageWriteError, "Could not create the folder ", child, errno);
        r = -1;
      } else {
        // In a new folder nothing of that name was there before: it is new too.
        r = write_folder(ctx, tree, e, child, folder_is_new(out, child, made || fresh));
      }
    } else {
      r = copy_image_file(ctx, e, child, fresh);
    }
    free(child);
  }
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

namespace {

// The first pass reads the directory into records, checking every name and measuring the
// files; the second writes them.
int run_passes(DiscImageContext* ctx, const char* target, const DirTree* tree) {
  ctx->bytes_total = tree->file_bytes;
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
  bool fresh = false;
  if (create_target(ctx, target, &fresh) != 0) return -1;
  int r = write_folder(ctx, tree, tree->records[0], target, fresh);
  if (const ExtractWatch* watch = ctx->output->watch) {
    char refused[kMessageBytes / 2];
    if (watch->finish(watch->context, r != 0, refused, sizeof refused) != 0 && r == 0) {
      fail_once(ctx, kImageDamaged, "%s", refused);
      r = -1;
    }
  }
  if (r != 0) return -1;
  if (ctx->progress != nullptr) ctx->progress(ctx->user_data, ctx->bytes_total, ctx->bytes_total);
  return 0;
}

int measure_and_write(DiscImageContext* ctx, const char* target) {
  uint32_t root_sector = 0, root_size = 0;
  if (!find_context_volume(ctx, &root_sector, &root_size)) return -1;
  DirTree tree;
  int r = read_dir_tree(ctx, root_sector, root_size, check_names, &tree);
  if (r == 0) r = check_extents(ctx, &tree);
  if (r == 0) r = run_passes(ctx, target, &tree);
  free_dir_tree(&tree);
  free(ctx->copy_buffer);
  return r;
}

}  // namespace

int extract_disc_image(const ImageSource* source, const char* target_folder,
                       const ExtractOutput* output, ExtractProgressFn progress, void* user_data,
                       ImageFault* fault, char* error, size_t error_size) {
  return extract_disc_image(source, target_folder, output, progress, user_data, nullptr, fault,
                            error, error_size);
}

int extract_disc_image(const ImageSource* source, const char* target_folder,
                       const ExtractOutput* output, ExtractProgressFn progress, void* user_data,
                       const volatile long* cancel, ImageFault* fault, char* error,
                       size_t error_size) {
  DiscImageContext ctx;
  start_operation(&ctx, source, error, error_size);
  ctx.output = output;
  ctx.progress = progress;
  ctx.user_data = user_data;
  ctx.cancel = cancel;
  int r = measure_and_write(&ctx, target_folder);
  if (fault != nullptr) *fault = ctx.fault;
  return r;
}

int extract_image(const char* image_path, const char* target_folder, ExtractProgressFn progress,
                  void* user_data, char* error, size_t error_size) {
  return extract_image_watched(image_path, target_folder, progress, user_data, nullptr, error,
                               error_size);
}

int extract_image_watched(const char* image_path, const char* target_folder,
                          ExtractProgressFn progress, void* user_data, const ExtractWatch* watch,
                          char* error, size_t error_size) {
  return extract_image_stoppable(image_path, target_folder, progress, user_data, watch, nullptr,
                                 error, error_size);
}

int extract_image_stoppable(const char* image_path, const char* target_folder,
                            ExtractProgressFn progress, void* user_data, const ExtractWatch* watch,
                            const volatile long* cancel, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  DiscImage image;
  int step = open_image_file(image_path, &image);
  if (step == kImageNoFile) {
    format_into(error, error_size, "%s", kNotAFileMessage);
    return -1;
  }
  if (step != kImageOpened) {
    format_into(error, error_size,
                step == kImageOpenFailed ? "Could not open the disc image: %s"
                                         : "Could not read the disc image: %s",
                strerror(errno));
    return -1;
  }
  if (open_compressed_image(image_path, &image, nullptr, error, error_size) != 0) {
    close_disc_image(&image);
    return -1;
  }
  DiskOutput disk;
  init_disk_output(&disk);
  disk.output.watch = watch;
  int r = extract_disc_image(&image.source, target_folder, &disk.output, progress, user_data,
                             cancel, nullptr, error, error_size);
  free_disk_output(&disk);
  close_disc_image(&image);
  return r;
}
