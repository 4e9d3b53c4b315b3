#pragma once
// The extraction's output to the disk. Within one unpack it never replaces a file it wrote
// itself: where the file system folds two names of the image into one file (a short 8.3
// name, a case rule of its own), the second is refused instead of overwriting the first.
// A file left by an earlier, stopped unpack is overwritten as usual. In a folder that the unpack
// made or found empty, each file is made by one create that fails on a taken name, with no
// lookup first.
#include <cstddef>
#include <cstdint>

#include "common/fs.h"
#include "gamefiles/extract.h"

struct DiskOutput {
  ExtractOutput output;     // hand &output to the extraction
  FileIdentity* written;    // open-addressed set of the files this output created
  size_t capacity;          // slots, a power of two (0 before the first file)
  size_t count;
};

void init_disk_output(DiskOutput* disk);
void free_disk_output(DiskOutput* disk);
