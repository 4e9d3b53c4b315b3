#pragma once
// Disc images whose unpack costs more than they look: many names pointed at one extent of data
// (a small image that would write gigabytes), files whose data overlap, and trees of many small
// files for the per-file cost of an unpack. Each starts as a sound tree (write_xdvdfs) whose
// entries are then pointed elsewhere.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xdvdfs_writer.h"

namespace fixtures {

// Points the directory entry of `path` (written by write_xdvdfs) at size bytes from sector.
inline void point_entry(const std::string& image, const XdvdfsLayout& layout, const std::string& path,
                        uint32_t sector, uint32_t size) {
  std::vector<uint8_t> fields(8);  // first sector and size, after the two child offsets
  for (int i = 0; i < 4; ++i) {
    fields[i] = static_cast<uint8_t>(sector >> (8 * i));
    fields[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  write_at(image, layout.entries.at(path).entry_at + 4, fields);
}

// Short names: a table's entries lie within 256 KiB (child offsets are 16-bit counts of 4
// bytes), which holds 13,000 entries of five-letter names.
inline std::string numbered(const char* stem, uint32_t n) {
  char name[32];
  snprintf(name, sizeof name, "%s%05u", stem, n);
  return name;
}

// `copies` files in folder `folder` (the top folder when empty) beside `others`, each one byte
// in the tree, then all pointed at the extent of the first: `extent` bytes. The image holds
// the extent once; an unpack that believed the directory would write copies × extent bytes.
inline XdvdfsLayout write_shared_extent(const std::string& image, uint32_t copies, uint32_t extent,
                                        std::vector<TreeNode> others = {},
                                        const std::string& folder = "") {
  std::vector<TreeNode> files;
  files.push_back(pattern_file(numbered("f", 0), extent));
  for (uint32_t i = 1; i < copies; ++i) files.push_back(file_node(numbered("f", i), "x"));
  std::vector<TreeNode> top = std::move(others);
  if (folder.empty())
    top.insert(top.end(), files.begin(), files.end());
  else
    top.push_back(dir_node(folder, files));
  XdvdfsLayout layout = write_xdvdfs(image, dir_node("", top));
  const std::string prefix = folder.empty() ? "" : folder + "/";
  const XdvdfsPlaced first = layout.entries.at(prefix + numbered("f", 0));
  for (uint32_t i = 1; i < copies; ++i)
    point_entry(image, layout, prefix + numbered("f", i), first.sector, first.size);
  return layout;
}

// `folders` folders d00..., each of `per_folder` files of `size` bytes (folders 0: the files
// in the top folder), beside `others`.
inline TreeNode many_files_tree(uint32_t folders, uint32_t per_folder, uint64_t size,
                                std::vector<TreeNode> others = {}) {
  auto files = [&] {
    std::vector<TreeNode> out;
    for (uint32_t i = 0; i < per_folder; ++i) out.push_back(pattern_file(numbered("", i), size));
    return out;
  };
  std::vector<TreeNode> top = std::move(others);
  if (folders == 0) {
    for (TreeNode& f : files()) top.push_back(std::move(f));
  } else {
    for (uint32_t d = 0; d < folders; ++d) {
      char name[16];
      snprintf(name, sizeof name, "d%02u", d);
      top.push_back(dir_node(name, files()));
    }
  }
  return dir_node("", top);
}

}  // namespace fixtures
