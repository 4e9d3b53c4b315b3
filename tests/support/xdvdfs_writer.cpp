/*
 * Writes Xbox disc images. write_xdvdfs walks a tree of nodes depth first: a folder's table gets
 * its sectors first, then its children are written, and the table itself last, when their sectors
 * and sizes are known. Sector numbers come from one running counter and are relative to the
 * partition base, while the returned layout also gives byte offsets in the file. The descriptor
 * follows once the root is placed. encode_table, write_descriptor and write_at also work without a
 * tree, for images with chosen faults.
 */
#include "xdvdfs_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

// With 2048-byte sectors this is sector 32 of the partition, so tables and files start at sector
// 33.
constexpr uint64_t kDescriptorOffset = 0x10000;
const char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Neither this nor put32 below grows the vector, so the caller sizes it first.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Rounded up to 4 bytes because child links count in units of 4: "default.xbe" needs 14 + 11 = 25
// bytes and takes 28.
uint32_t entry_bytes(const std::string& name) {
  return static_cast<uint32_t>((14 + name.size() + 3) & ~size_t{3});
}

// Places the subtree sorted[lo, hi) in preorder: node, left subtree, right subtree. Entries
// never straddle a sector; the gap is left as 0xFF.
uint32_t place(const std::vector<const TreeNode*>& sorted, int lo, int hi, uint32_t& cursor,
               std::vector<uint32_t>& at, std::vector<int>& left, std::vector<int>& right) {
  // The middle entry becomes the root of its subtree, so three entries are stored in the order 1,
  // 0, 2 and the root of the table lands at offset 0.
  int mid = (lo + hi) / 2;
  uint32_t need = entry_bytes(sorted[mid]->name);
  // At cursor 2040 an entry of 28 bytes would end at 2067, so it moves to 2048.
  if (cursor / kXdvdfsSector != (cursor + need - 1) / kXdvdfsSector)
    cursor = (cursor / kXdvdfsSector + 1) * kXdvdfsSector;
  at[mid] = cursor;
  cursor += need;
  left[mid] = lo < mid ? static_cast<int>(place(sorted, lo, mid, cursor, at, left, right)) : -1;
  right[mid] = mid + 1 < hi ? static_cast<int>(place(sorted, mid + 1, hi, cursor, at, left, right)) : -1;
  return static_cast<uint32_t>(mid);
}

class Writer {
 public:
  Writer(const std::string& path, const XdvdfsOptions& o) : path_(path), options_(o) {
    // Opening for both reading and writing does not create a file, so it must exist first.
    if (o.truncate || !std::filesystem::exists(path)) std::ofstream(path, std::ios::binary | std::ios::trunc);
    out_.open(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out_) throw std::runtime_error("could not open " + path);
    layout_.base = o.base;
  }

  XdvdfsLayout run(const TreeNode& root) {
    next_sector_ = kDescriptorOffset / kXdvdfsSector + 1;
    uint32_t root_size = 0;
    uint32_t root_sector = write_dir(root, "", &root_size);
    layout_.root_sector = root_sector;
    layout_.root_size = root_size;
    // write_descriptor opens the file with a stream of its own, so the buffered data is flushed
    // and this stream closed first.
    out_.close();
    write_descriptor(path_, options_.base, root_sector, root_size, options_.second_magic);
    uint64_t end = options_.base + uint64_t{next_sector_} * kXdvdfsSector;
    layout_.data_end = end;
    // The last sector may be only partly written, so the file is extended at least to that
    // sector's end.
    uint64_t want = std::max(end, options_.image_size);
    if (std::filesystem::file_size(path_) < want) std::filesystem::resize_file(path_, want);
    return layout_;
  }

 private:
  uint64_t byte_at(uint32_t sector) const { return options_.base + uint64_t{sector} * kXdvdfsSector; }

  void write_bytes_at(uint64_t offset, const uint8_t* data, size_t n) {
    out_.seekp(static_cast<std::streamoff>(offset));
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (!out_) throw std::runtime_error("could not write " + path_);
  }

  // Rounds up to whole sectors: 2049 bytes take 2. Zero bytes take none, so an empty file shares
  // its sector number with whatever is placed next.
  uint32_t take_sectors(uint64_t bytes) {
    uint32_t first = next_sector_;
    next_sector_ += static_cast<uint32_t>((bytes + kXdvdfsSector - 1) / kXdvdfsSector);
    return first;
  }

  // Writes a folder's table and everything below it; returns the table's first sector.
  uint32_t write_dir(const TreeNode& dir, const std::string& path, uint32_t* table_size) {
    std::vector<const TreeNode*> sorted;
    for (const TreeNode& c : dir.children) sorted.push_back(&c);
    // A lookup through the left and right children compares names without regard to case, so the
    // tree has to be built in that order.
    std::sort(sorted.begin(), sorted.end(),
              [](const TreeNode* a, const TreeNode* b) { return upper(a->name) < upper(b->name); });
    if (sorted.empty()) {
      *table_size = 0;
      return 0;
    }
    const int n = static_cast<int>(sorted.size());
    std::vector<uint32_t> at(n);
    std::vector<int> left(n), right(n);
    uint32_t cursor = 0;
    place(sorted, 0, n, cursor, at, left, right);
    const uint32_t size = (cursor + kXdvdfsSector - 1) / kXdvdfsSector * kXdvdfsSector;
    // Reserved before the children take theirs, so that entry_at can be worked out for each of
    // them.
    const uint32_t table_sector = take_sectors(size);
    std::vector<uint8_t> table(size, 0xFF);
    for (int i = 0; i < n; ++i) {
      const TreeNode& c = *sorted[i];
      const std::string child_path = path.empty() ? c.name : path + "/" + c.name;
      XdvdfsPlaced placed;
      placed.entry_at = byte_at(table_sector) + at[i];
      if (c.directory) {
        placed.sector = write_dir(c, child_path, &placed.size);
      } else {
        placed.size = static_cast<uint32_t>(c.data.empty() ? c.pattern_size : c.data.size());
        placed.sector = take_sectors(placed.size);
        write_file(c, placed);
      }
      layout_.entries[child_path] = placed;
      // Links are byte offsets divided by 4, so 2048 is stored as 512. Zero can mean "no child"
      // because offset 0 holds the table's root, which is nobody's child.
      put16(table, at[i], left[i] < 0 ? 0 : static_cast<uint16_t>(at[left[i]] / 4));
      put16(table, at[i] + 2, right[i] < 0 ? 0 : static_cast<uint16_t>(at[right[i]] / 4));
      put32(table, at[i] + 4, placed.sector);
      put32(table, at[i] + 8, placed.size);
      table[at[i] + 12] = c.directory ? 0x10 : 0x20;
      table[at[i] + 13] = static_cast<uint8_t>(c.name.size());
      memcpy(&table[at[i] + 14], c.name.data(), c.name.size());
    }
    write_bytes_at(byte_at(table_sector), table.data(), table.size());
    *table_size = size;
    return table_sector;
  }

  void write_file(const TreeNode& f, const XdvdfsPlaced& placed) {
    if (!f.data.empty()) {
      write_bytes_at(byte_at(placed.sector), f.data.data(), f.data.size());
      return;
    }
    // Pieces of 1 MiB keep memory use small for large files; pattern_bytes gives the same bytes
    // however the range is cut.
    const size_t chunk = 1 << 20;
    for (uint64_t done = 0; done < f.pattern_size; done += chunk) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, f.pattern_size - done));
      std::vector<uint8_t> bytes = pattern_bytes(f.name, done, n);
      write_bytes_at(byte_at(placed.sector) + done, bytes.data(), n);
    }
  }

  std::string path_;
  XdvdfsOptions options_;
  std::fstream out_;
  XdvdfsLayout layout_;
  uint32_t next_sector_ = 0;
};

}  // namespace

TreeNode file_node(const std::string& name, const std::vector<uint8_t>& data) {
  TreeNode n;
  n.name = name;
  n.data = data;
  return n;
}

TreeNode file_node(const std::string& name, const std::string& text) {
  return file_node(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TreeNode pattern_file(const std::string& name, uint64_t size) {
  TreeNode n;
  n.name = name;
  n.pattern_size = size;
  return n;
}

TreeNode dir_node(const std::string& name, std::vector<TreeNode> children) {
  TreeNode n;
  n.name = name;
  n.directory = true;
  n.children = std::move(children);
  return n;
}

std::vector<uint8_t> pattern_bytes(const std::string& name, uint64_t offset, size_t count) {
  uint64_t seed = 1469598103934665603ull;
  for (char c : name) seed = (seed ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count;) {
    uint64_t pos = offset + i;
    // Each 8-byte block comes from its own number, so a range can be made alone: offset 5 takes
    // bytes 5 to 7 of word 0, then goes on with word 1.
    uint64_t word = mix(seed + pos / 8);
    for (size_t k = pos % 8; k < 8 && i < count; ++k, ++i) out[i] = static_cast<uint8_t>(word >> (8 * k));
  }
  return out;
}

XdvdfsLayout write_xdvdfs(const std::string& path, const TreeNode& root, const XdvdfsOptions& options) {
  return Writer(path, options).run(root);
}

std::vector<uint8_t> encode_table(const std::vector<std::pair<uint32_t, RawEntry>>& entries,
                                  size_t table_size) {
  std::vector<uint8_t> t(table_size, 0xFF);
  // Entries are placed in list order, so where two overlap the later one wins.
  for (const auto& [at, e] : entries) {
    std::vector<uint8_t> b(14 + e.name.size());
    put16(b, 0, e.left);
    put16(b, 2, e.right);
    put32(b, 4, e.sector);
    put32(b, 8, e.size);
    b[12] = e.attributes;
    b[13] = static_cast<uint8_t>(e.name_length >= 0 ? e.name_length : static_cast<int>(e.name.size()));
    memcpy(b.data() + 14, e.name.data(), e.name.size());
    for (size_t i = 0; i < b.size() && at + i < table_size; ++i) t[at + i] = b[i];
  }
  return t;
}

void write_descriptor(const std::string& path, uint64_t base, uint32_t root_sector,
                      uint32_t root_size, bool second_magic) {
  std::vector<uint8_t> d(kXdvdfsSector, 0);
  memcpy(d.data(), kMagic, 20);
  put32(d, 0x14, root_sector);
  put32(d, 0x18, root_size);
  // The spoiled copy differs in its last letter alone.
  memcpy(d.data() + 0x7EC, second_magic ? kMagic : "MICROSOFT*XBOX*MEDIX", 20);
  write_at(path, base + kDescriptorOffset, d);
}

void write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // The stream below can't create a file, and an existing one must keep its content.
  if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) throw std::runtime_error("could not write " + path);
}

}  // namespace fixtures
