// Reading default.xbe out of sparse whole-disc images of growing size: the bytes and read
// calls (from /proc/self/io) must stay the same whatever the image's size. Then the same for
// compressed images (a CSO, and a CCI in two parts) of growing size: only the blocks the
// lookup needs are read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "compressed_image_writer.h"
#include "gamefiles/disc_image.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

using namespace fixtures;

namespace {

struct Io {
  unsigned long long rchar = 0, syscr = 0;
};

Io read_io() {
  Io io;
  std::ifstream in("/proc/self/io");
  std::string key;
  unsigned long long value;
  while (in >> key >> value) {
    if (key == "rchar:") io.rchar = value;
    if (key == "syscr:") io.syscr = value;
  }
  return io;
}

// One lookup measured alone, then timed over repeats: a row of the table.
int measure(const std::string& path, const std::string& label) {
  static uint8_t buffer[16384];
  char error[256];
  size_t got = 0;
  // Reading /proc/self/io costs reads of its own: measure that overhead and take it off.
  Io o1 = read_io();
  Io o2 = read_io();
  Io before = read_io();
  int r = read_image_file(path.c_str(), "default.xbe", buffer, sizeof buffer, &got, nullptr,
                          error, sizeof error);
  Io after = read_io();
  // The line above is measured alone; the timing below repeats it.
  const int repeats = 2000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i)
    read_image_file(path.c_str(), "default.xbe", buffer, sizeof buffer, &got, nullptr, error, sizeof error);
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / repeats;
  if (r != 0) {
    fprintf(stderr, "read failed: %s\n", error);
    return 1;
  }
  printf("%-18s %12llu %12llu %10zu %12.1f\n", label.c_str(), (after.rchar - before.rchar) - (o2.rchar - o1.rchar),
         (after.syscr - before.syscr) - (o2.syscr - o1.syscr), got, us);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const std::vector<uint8_t> xbe = build_xbe(supported_xbe());
  printf("%-18s %12s %12s %10s %12s\n", "image", "bytes read", "read calls", "xbe bytes", "us / call");
  for (unsigned gib : {1u, 4u, 16u}) {
    const std::string path = dir + "/bench-" + std::to_string(gib) + "g.iso";
    XdvdfsOptions o;
    o.base = kWholeDiscBase;
    o.image_size = uint64_t{gib} << 30;
    std::vector<TreeNode> media;
    for (int i = 0; i < 200; ++i) media.push_back(pattern_file("f" + std::to_string(i), 4096));
    write_xdvdfs(path, dir_node("", {dir_node("Media", media), file_node("default.xbe", xbe),
                                     pattern_file("zz.bin", 1 << 20)}), o);
    if (measure(path, std::to_string(gib) + " GiB") != 0) return 1;
    std::filesystem::remove(path);
  }
  printf("(bytes read = 2 descriptor probes at bases 0 and 0x18300000, the top table, the file)\n");
  // Compressed: the game partition alone (as these images hold it), mostly empty space.
  for (unsigned mib : {64u, 512u}) {
    const std::string plain = dir + "/bench-plain.iso";
    XdvdfsOptions o;
    o.image_size = uint64_t{mib} << 20;
    write_xdvdfs(plain, dir_node("", {file_node("default.xbe", xbe), pattern_file("zz.bin", 1 << 20)}), o);
    std::ifstream in(plain, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    image.resize((image.size() + 2047) / 2048 * 2048);
    std::filesystem::remove(plain);
    for (CompressedFormat format : {CompressedFormat::cso, CompressedFormat::cci}) {
      CompressedOptions c;
      c.format = format;
      c.split_at = format == CompressedFormat::cci ? 1 << 20 : 0;  // two parts
      const std::string stem = dir + "/bench";
      std::vector<std::string> paths = write_compressed_files(stem, write_compressed(image, c));
      const std::string label = std::to_string(mib) + " MiB " + (format == CompressedFormat::cso ? ".cso" : ".1.cci");
      if (measure(paths[0], label) != 0) return 1;
      for (const std::string& p : paths) std::filesystem::remove(p);
    }
  }
  printf("(compressed: the header, the index's end mark; then for the descriptor, the top table and\n"
         " the file each one read of index entries and one of their blocks)\n");
  return 0;
}
