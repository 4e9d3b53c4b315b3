#pragma once
// Disc images that take a while to unpack, without a long image to write first: a file's
// entry is pointed at zeros in the image's sparse tail.
#include <cstdint>
#include <string>
#include <vector>

#include "xdvdfs_writer.h"

namespace fixtures {

// Points the entries of `names` (files written by write_xdvdfs) at `size` bytes each past the
// data, one after another, as a mastering tool lays them out (files may not overlap).
inline void make_sparse_files(const std::string& image, const XdvdfsLayout& layout,
                              const std::vector<std::string>& names, uint32_t size) {
  uint64_t sector = (layout.data_end + kXdvdfsSector - 1) / kXdvdfsSector;
  for (const std::string& name : names) {
    std::vector<uint8_t> fields(8);  // first sector and size, after the two child offsets
    for (int i = 0; i < 4; ++i) {
      fields[i] = static_cast<uint8_t>(sector >> (8 * i));
      fields[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    write_at(image, layout.entries.at(name).entry_at + 4, fields);
    write_at(image, sector * kXdvdfsSector + size - 1, {0});
    sector += (uint64_t{size} + kXdvdfsSector - 1) / kXdvdfsSector;
  }
}

inline void make_sparse_file(const std::string& image, const XdvdfsLayout& layout, const std::string& name,
                             uint32_t size) {
  make_sparse_files(image, layout, {name}, size);
}

}  // namespace fixtures
