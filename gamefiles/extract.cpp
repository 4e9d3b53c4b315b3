#include "gamefiles/extract.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fs.h"
#include "common/text.h"

namespace {

const char kNotAllowed[] = "The disc image has a file name that is not allowed.";
const char kDiskFull[] =
    "Not enough free space to unpack the game (it needs about as much again as the image).";

char upper(uint8_t c) { return static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c); }

// Windows opens the device instead of a file for these, with or without an extension.
bool is_device_name(const uint8_t* name, size_t length) {
  size_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  char s[5] = {0};
  if (stem < 3 || stem > 4) return false;
  for (size_t i = 0; i < stem; ++i) s[i] = upper(name[i]);
  if (stem == 3)
    return !strcmp(s, "CON") || !strcmp(s, "PRN") || !strcmp(s, "AUX") || !strcmp(s, "NUL");
  return (!strncmp(s, "COM", 3) || !strncmp(s, "LPT", 3)) && s[3] >= '1' && s[3] <= '9';
}

int write_all(int file, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    int64_t n = write_fd(file, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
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
    if (read_exact(ctx->source, ctx->copy_buffer, chunk, offset) != 0) {
      fail_once(ctx, kImageReadError, "Could not read the disc image: %s", strerror(errno));
      return -1;
    }
    if (write_all(out, ctx->copy_buffer, chunk) != 0) {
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

// Creates the target folder and its parents (cut at every '/' after the first byte).
int create_target(DiscImageContext* ctx, const char* target) {
  size_t n = strlen(target);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) {
    fail_once(ctx, kImageWriteError, "Could not create %s: %s", target, strerror(ENOMEM));
    return -1;
  }
  memcpy(copy, target, n + 1);
  int prefix_error = 0;
  for (size_t i = 1; i < n; ++i) {
    if (copy[i] != '/') continue;
    if (i == 2 && copy[1] == ':') continue;  // never a drive alone, such as C:
    copy[i] = '\0';
    if (make_dir(copy) != 0 && errno != EEXIST && prefix_error == 0) prefix_error = errno;
    copy[i] = '/';
  }
  free(copy);
  if (make_dir(target) != 0 && errno != EEXIST) prefix_error = errno;
  if (prefix_error == 0) return 0;
  fail_once(ctx, kImageWriteError, "Could not create %s: %s", target, strerror(prefix_error));
  return -1;
}

// One entry whose left subtree is done: check its name, then create or measure/write it.
int handle_entry(DiscImageContext* ctx, const DirEntry& e, const char* path, int folder_depth) {
  const uint8_t* name = e.name;
  const size_t length = e.name_length;
  if (!is_safe_name(name, length)) {
    fail_once(ctx, kImageDamaged, kNotAllowed);
    return -1;
  }
  size_t parent = strlen(path);
  char* child = static_cast<char*>(malloc(parent + length + 2));
  if (child == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  memcpy(child, path, parent);
  child[parent] = '/';
  memcpy(child + parent + 1, name, length);
  child[parent + 1 + length] = '\0';

  const uint32_t sector = e.first_sector, size = e.size;
  int r = 0;
  if (e.attributes & kAttributeDirectory) {
    if (!ctx->counting_only && make_dir(child) != 0 && errno != EEXIST) {
      fail_once(ctx, kImageWriteError, "Could not create the folder %s: %s", child, strerror(errno));
      r = -1;
    } else if (size != 0) {
      r = extract_dir(ctx, sector, size, child, folder_depth + 1);
    }
  } else {
    r = copy_image_file(ctx, sector, size, child);
  }
  free(child);
  return r;
}

}  // namespace

bool is_safe_name(const uint8_t* name, size_t length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == 0 || name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
  return !is_device_name(name, length);
}

int copy_image_file(DiscImageContext* ctx, uint32_t first_sector, uint32_t size,
                    const char* path) {
  if (!image_range_fits(ctx, first_sector, size)) {
    fail_once(ctx, kImageDamaged,
              "The disc image is shorter than its own directory says (a download that did not "
              "finish?).");
    return -1;
  }
  if (ctx->counting_only) {
    ctx->bytes_total += size;
    return 0;
  }
  int out = open_write_fd(path);
  if (out < 0) {
    fail_once(ctx, kImageWriteError, "Could not create %s: %s", path, strerror(errno));
    return -1;
  }
  uint64_t offset = ctx->base + static_cast<uint64_t>(first_sector) * kSectorSize;
  if (write_file_data(ctx, out, offset, size, path) != 0) {
    close_write_fd(out);
    return -1;
  }
  if (close_write_fd(out) != 0) {
    set_write_error(ctx, path, errno);  // a deferred write can report a full disk here
    return -1;
  }
  return 0;
}

// The tree is walked with a list of the nodes whose left subtree is in progress instead of
// recursion, so that a hostile image (1024 levels per table, 33 tables deep) cannot exhaust
// the worker thread's stack. Order and limits are those of the recursive walk.
int extract_entries(DiscImageContext* ctx, const uint8_t* table, uint32_t table_size,
                    uint32_t entry_offset, const char* path, int folder_depth, int tree_depth) {
  uint32_t waiting[kMaxTreeDepth];
  int waiting_count = 0;
  uint64_t offset = entry_offset;
  for (;;) {
    DirEntry e;
    int found;
    for (;;) {  // down the left children
      if (!count_dir_entry(ctx)) return -1;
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
        if (handle_entry(ctx, e, path, folder_depth) != 0) return -1;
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

int run_passes(DiscImageContext* ctx, const char* target, uint32_t root_sector,
               uint32_t root_size) {
  ctx->counting_only = 1;
  if (extract_dir(ctx, root_sector, root_size, target, 0) != 0) return -1;
  if (ctx->bytes_total == 0) {
    fail_once(ctx, kImageDamaged, "The disc image has no files in it.");
    return -1;
  }
  ctx->entries_examined = 0;
  ctx->counting_only = 0;
  if (create_target(ctx, target) != 0) return -1;
  if (extract_dir(ctx, root_sector, root_size, target, 0) != 0) return -1;
  if (ctx->progress != nullptr) ctx->progress(ctx->user_data, ctx->bytes_total, ctx->bytes_total);
  return 0;
}

}  // namespace

namespace {

int measure_and_write(DiscImageContext* ctx, const char* target) {
  uint32_t root_sector = 0, root_size = 0;
  if (!find_volume(ctx->source, &ctx->base, &root_sector, &root_size)) {
    fail_once(ctx, kImageNotXbox, "That file is not an Xbox disc image.");
    return -1;
  }
  ctx->copy_buffer = static_cast<uint8_t*>(malloc(kCopyChunk));
  if (ctx->copy_buffer == nullptr) {
    fail_once(ctx, kImageOutOfMemory, "Out of memory.");
    return -1;
  }
  int r = run_passes(ctx, target, root_sector, root_size);
  free(ctx->copy_buffer);
  return r;
}

}  // namespace

int extract_disc_image(const ImageSource* source, const char* target_folder,
                       ExtractProgressFn progress, void* user_data, ImageFault* fault,
                       char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  DiscImageContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.source = source;
  ctx.image_size = source->size;
  ctx.progress = progress;
  ctx.user_data = user_data;
  ctx.error = error;
  ctx.error_size = error_size;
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
  int r = extract_disc_image(&image.source, target_folder, progress, user_data, nullptr, error,
                             error_size);
  close_disc_image(&image);
  return r;
}
