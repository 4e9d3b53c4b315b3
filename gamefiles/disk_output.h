#pragma once
// The extraction's output to the disk. Within one unpack it never replaces a file it wrote
// itself: where the file system folds two names of the image into one file (a short 8.3
// name, a case rule of its own), the second is refused instead of overwriting the first.
// A file left by an earlier, stopped unpack is overwritten as usual.
#include <cstddef>
#include <cstdint>

#include "gamefiles/extract.h"

// Which file an open descriptor is: its volume and its number there.
struct FileIdentity {
  uint64_t volume;
  uint64_t index;
};

struct DiskOutput {
  ExtractOutput output;     // hand &output to the extraction
  FileIdentity* written;    // open-addressed set of the files this output created
  size_t capacity;          // slots, a power of two (0 before the first file)
  size_t count;
};

void init_disk_output(DiskOutput* disk);
void free_disk_output(DiskOutput* disk);

// The identity of the file behind fd; false when the system does not tell.
bool file_identity(int fd, FileIdentity* out);
