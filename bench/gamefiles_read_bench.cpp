// Reading default.xbe out of sparse whole-disc images of growing size: the bytes and read
// calls (from /proc/self/io) must stay the same whatever the image's size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const std::vector<uint8_t> xbe = build_xbe(supported_xbe());
  printf("%-10s %12s %12s %10s %12s\n", "image", "bytes read", "read calls", "xbe bytes", "us / call");
  for (unsigned gib : {1u, 4u, 16u}) {
    const std::string path = dir + "/bench-" + std::to_string(gib) + "g.iso";
    XdvdfsOptions o;
    o.base = kWholeDiscBase;
    o.image_size = uint64_t{gib} << 30;
    std::vector<TreeNode> media;
    for (int i = 0; i < 200; ++i) media.push_back(pattern_file("f" + std::to_string(i), 4096));
    write_xdvdfs(path, dir_node("", {dir_node("Media", media), file_node("default.xbe", xbe),
                                     pattern_file("zz.bin", 1 << 20)}), o);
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
    printf("%7u GiB %12llu %12llu %10zu %12.1f\n", gib, (after.rchar - before.rchar) - (o2.rchar - o1.rchar),
           (after.syscr - before.syscr) - (o2.syscr - o1.syscr), got, us);
    std::filesystem::remove(path);
  }
  printf("(bytes read = 2 descriptor probes at bases 0 and 0x18300000, the top table, the file)\n");
  return 0;
}
