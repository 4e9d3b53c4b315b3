#pragma once
// Xbox disc images (XDVDFS) for tests, demos, benchmarks and fuzz seeds.
//
// High level: describe a tree and write it as an image of the game partition alone (base 0)
// or as a sparse whole-disc image (base 0x18300000, 0xFD90000 or 0x2080000). Directory
// tables are balanced trees that use both left and right children; each table is padded
// with 0xFF to whole sectors; an empty folder gets a table of size 0.
//
//   TreeNode root = dir_node("", {file_node("default.xbe", xbe_bytes),
//                                 dir_node("Media", {pattern_file("intro.bik", 3 << 20)})});
//   XdvdfsLayout where = write_xdvdfs(path, root, {.base = kWholeDiscBase});
//   where.entries["Media/intro.bik"].sector ...
//
// Low level, for damaged images: encode_table() places raw entries at chosen offsets,
// write_descriptor() writes a volume descriptor, write_at() patches bytes anywhere (the file
// is created when missing and never truncated). Every function throws std::runtime_error
// when a file cannot be written.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

constexpr uint32_t kXdvdfsSector = 2048;
constexpr uint64_t kWholeDiscBase = 0x18300000;  // the usual whole-disc layout
constexpr uint64_t kWholeDiscBase2 = 0xFD90000;
constexpr uint64_t kWholeDiscBase3 = 0x2080000;

struct TreeNode {
  std::string name;
  bool directory = false;
  std::vector<uint8_t> data;  // a file's bytes, or, when empty ...
  uint64_t pattern_size = 0;  // ... this many bytes of pattern_bytes(name, ...)
  std::vector<TreeNode> children;
};

TreeNode file_node(const std::string& name, const std::vector<uint8_t>& data);
TreeNode file_node(const std::string& name, const std::string& text);
TreeNode pattern_file(const std::string& name, uint64_t size);  // generated while writing
TreeNode dir_node(const std::string& name, std::vector<TreeNode> children);

// The content of a pattern file: deterministic bytes seeded by its name.
std::vector<uint8_t> pattern_bytes(const std::string& name, uint64_t offset, size_t count);

struct XdvdfsOptions {
  uint64_t base = 0;
  uint64_t image_size = 0;    // the file is extended (sparse) to at least this size
  bool truncate = true;       // false: write into an existing file (a second partition)
  bool second_magic = true;   // false: the descriptor's copy at 0x7EC is spoiled
};

struct XdvdfsPlaced {
  uint32_t sector = 0;        // first sector, relative to the base
  uint32_t size = 0;          // file size or table size
  uint64_t entry_at = 0;      // byte offset in the image file of its directory entry
};

struct XdvdfsLayout {
  uint64_t base = 0;
  uint32_t root_sector = 0, root_size = 0;
  uint64_t data_end = 0;      // byte offset in the file just past the last written data
  std::map<std::string, XdvdfsPlaced> entries;  // by path, "Media/intro.bik"
};

// Writes the tree (root's name is ignored) and returns where everything went.
XdvdfsLayout write_xdvdfs(const std::string& path, const TreeNode& root,
                          const XdvdfsOptions& options = {});

// One raw directory entry. name_length is written as given (default: the name's length);
// bytes past the end of the table are dropped, so a name can run past its table.
struct RawEntry {
  uint16_t left = 0, right = 0;
  uint32_t sector = 0, size = 0;
  uint8_t attributes = 0x20;
  std::string name;
  int name_length = -1;
};

// A table of table_size bytes filled with 0xFF with each entry at its byte offset.
std::vector<uint8_t> encode_table(const std::vector<std::pair<uint32_t, RawEntry>>& entries,
                                  size_t table_size);

void write_descriptor(const std::string& path, uint64_t base, uint32_t root_sector,
                      uint32_t root_size, bool second_magic = true);
void write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace fixtures
