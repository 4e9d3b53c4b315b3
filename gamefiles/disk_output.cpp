/*
 * Puts an extraction's folders and files on the local disk through the functions of an
 * ExtractOutput, and refuses to open for writing a file the same extraction already created.
 * Identities of files made by disk_create_file go into a hash table in DiskOutput, which is
 * consulted before the next path is opened for writing. Files made by disk_create_new_file bypass
 * the table and rely on an exclusive create. init_disk_output comes first; free_disk_output
 * releases the table.
 */
#include "gamefiles/disk_output.h"

#include <cerrno>
#include <cstdlib>

#include "common/fs.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "common/limits.h"
#include "common/wide_text.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// An all-zero identity marks a free slot, which is why a calloc'ed table starts out empty.
bool is_empty(const FileIdentity& id) {
  return id.volume == 0 && id.file_id[0] == 0 && id.file_id[1] == 0;
}

size_t slot_of(const FileIdentity& id, size_t capacity) {
  const uint64_t index = id.file_id[0] ^ (id.file_id[1] * 0xD6E8FEB86659FD93u);
  uint64_t h = (index ^ (id.volume * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
  // The mask works as a modulo only while capacity is a power of two.
  return static_cast<size_t>(h >> 32) & (capacity - 1);
}

bool contains(const DiskOutput* disk, const FileIdentity& id) {
  if (disk->capacity == 0) return false;
  // Linear probing ends because at least half the slots stay free, and since nothing is removed,
  // the first free slot proves absence.
  for (size_t i = slot_of(id, disk->capacity);; i = (i + 1) & (disk->capacity - 1)) {
    const FileIdentity& slot = disk->written[i];
    if (is_empty(slot)) return false;
    if (same_file_identity(slot, id)) return true;
  }
}

void insert(FileIdentity* slots, size_t capacity, const FileIdentity& id) {
  size_t i = slot_of(id, capacity);
  while (!is_empty(slots[i])) i = (i + 1) & (capacity - 1);
  slots[i] = id;
}

// Kept at most half full; false when memory runs out.
bool remember(DiskOutput* disk, const FileIdentity& id) {
  if (is_empty(id) || contains(disk, id)) return true;
  // With 1024 slots the 512th identity still fits (2 * 512 = 1024); the 513th doubles the table.
  if (2 * (disk->count + 1) > disk->capacity) {
    size_t capacity = disk->capacity ? 2 * disk->capacity : 1024;
    auto* slots = static_cast<FileIdentity*>(calloc(capacity, sizeof(FileIdentity)));
    if (slots == nullptr) return false;
    // Slots depend on the capacity, so each identity is placed anew.
    for (size_t i = 0; i < disk->capacity; ++i)
      if (!is_empty(disk->written[i])) insert(slots, capacity, disk->written[i]);
    free(disk->written);
    disk->written = slots;
    disk->capacity = capacity;
  }
  insert(disk->written, disk->capacity, id);
  ++disk->count;
  return true;
}

int disk_make_folder(void*, const char* path) { return make_dir(path); }

int disk_create_file(void* context, const char* path) {
  auto* disk = static_cast<DiskOutput*>(context);
  // Compares identities, not paths, since two different names can lead to one file.
  int existing = open_read_fd(path);
  if (existing >= 0) {
    FileIdentity id;
    bool ours = file_identity_fd(existing, &id) == 0 && contains(disk, id);
    close_fd(existing);
    if (ours) {
      errno = EEXIST;
      return -1;
    }
  }
  int file = open_write_fd(path);
  if (file < 0) return -1;
  FileIdentity id;
  // A file whose identity can't be read is still returned, just not remembered.
  if (file_identity_fd(file, &id) == 0 && !remember(disk, id)) {
    close_write_fd(file);
    errno = ENOMEM;
    return -1;
  }
  return file;
}

int stop_at_any_entry(void*, const char*, bool) { return 1; }

bool disk_folder_is_empty(void*, const char* path) {
  return list_folder(path, stop_at_any_entry, nullptr) == 0;
}

// In a folder new to the extraction: one create that fails when the name is taken, no lookup
// first. A name taken there is one this unpack wrote (a name the file system folds into an
// earlier one), so nothing is remembered of these files.
int disk_create_new_file(void*, const char* path) {
#ifdef _WIN32
  wchar_t wpath[kWidePathUnits];
  if (widen_path(path, wpath, kWidePathUnits) != 0) {
    errno = ENOENT;
    return -1;
  }
  // _O_BINARY keeps newline bytes from being written as CR LF.
  return _wopen(wpath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

int64_t disk_write(void*, int file, const void* data, size_t count) {
  return write_fd(file, data, count);
}

int disk_close(void*, int file) { return close_write_fd(file); }

int64_t disk_free_bytes(void*, const char* folder, char* drive, size_t drive_size) {
  return free_space_for(folder, drive, drive_size);
}

}  // namespace

void init_disk_output(DiskOutput* disk) {
  // The output points back to disk, so disk must not move while it is in use.
  disk->output = ExtractOutput{disk,       disk_make_folder, disk_create_file,
                               disk_write, disk_close,       disk_free_bytes,
                               nullptr,    disk_folder_is_empty, disk_create_new_file};
  disk->written = nullptr;
  disk->capacity = 0;
  disk->count = 0;
}

void free_disk_output(DiskOutput* disk) {
  free(disk->written);
  disk->written = nullptr;
  disk->capacity = disk->count = 0;
}
