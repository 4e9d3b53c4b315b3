// make_game_fixtures: writes game-file fixtures for demos, benchmarks and fuzz seeds.
//   make_game_fixtures game-image OUT [whole-disc]   the supported build's image
//   make_game_fixtures game-folder DIR               default.xbe + Media, unpacked
//   make_game_fixtures bench-image OUT MB            a few hundred files, 1 KB to 300 MB, of
//                                                    content like a game's (see asset_bytes)
//   make_game_fixtures sparse-image OUT GB           whole-disc image extended (sparse) to GB
//   make_game_fixtures shared-extent OUT COPIES KIB  the supported build's default.xbe and Media
//                                                    beside COPIES names for one extent of KIB
//   make_game_fixtures seeds DIR                     small seed corpora for the fuzz targets
//   make_game_fixtures compress IMAGE STEM cso|cci [SPLIT_MB]
//                                                    IMAGE as STEM.cso (or .cci), or split at
//                                                    SPLIT_MB into STEM.1.cso and STEM.2.cso
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include "compressed_image_writer.h"
#include "costly_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

TreeNode game_tree(const XbeSpec& xbe) {
  return dir_node("", {file_node("default.xbe", build_xbe(xbe)),
                       dir_node("Media", {pattern_file("intro.xmv", 3000), file_node("font.xpr", "font"),
                                          dir_node("Audio", {pattern_file("music.wma", 5000)})})});
}

// Two files of 300 MB (when the total allows) and many from 1 KB to 20 MB, until the total
// reaches `mb`: a few hundred files per GB, in folders of 40.
TreeNode bench_tree(uint64_t mb) {
  const uint64_t target = mb << 20, K = 1024, M = K * K;
  const uint64_t sizes[] = {K, 4 * K, 30 * K, 200 * K, M, K, 4 * K, 30 * K, 200 * K, 5 * M, K, 30 * K, 20 * M};
  std::vector<TreeNode> folders;
  uint64_t total = 0;
  int big = target >= 700 * M ? 2 : 0;
  for (int d = 0, n = 0; total < target; ++d) {
    std::vector<TreeNode> files;
    for (int i = 0; i < 40 && total < target; ++i, ++n) {
      uint64_t size = big > 0 && n % 50 == 0 ? (--big, 300 * M) : sizes[n % 13];
      if (size > target - total) size = target - total;
      files.push_back(pattern_file("file" + std::to_string(i) + ".bin", size));
      total += size;
    }
    folders.push_back(dir_node("dir" + std::to_string(d), files));
  }
  folders.push_back(file_node("default.xbe", build_xbe(supported_xbe())));
  return dir_node("", folders);
}

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Bytes like a game's files, so that LZ4 has work as on a real disc: runs of 128 KiB of one
// kind, chosen by the file and the run. An eighth is noise (video and audio already
// compressed, stored as they are); the rest are tables of 16-byte records that differ in a few
// bytes, text from a small vocabulary, and mostly-zero padding and sparse data. A compressed
// image of it is about two fifths of the plain one.
void asset_bytes(uint64_t seed, uint64_t offset, uint8_t* out, size_t count) {
  static const char* const words[] = {"texture ", "mesh ", "level_", "sound ", "0.000 ", "1.000 ",
                                      "vertex ", "normal ", "track", "\n", "= ", "{ ", "} "};
  size_t i = 0;
  while (i < count) {
    const uint64_t at = offset + i, run = at >> 17, block_end = (at | 2047) + 1;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block_end - at, count - i));
    const uint64_t h = splitmix(seed ^ run);
    switch (h % 8) {
      case 0:  // noise
        for (size_t k = 0; k < n; ++k) out[i + k] = static_cast<uint8_t>(splitmix(seed + ((at + k) >> 3)) >> (8 * ((at + k) & 7)));
        break;
      case 1: case 2: case 3: {  // records: an id, a few varying bytes, the rest alike
        for (size_t k = 0; k < n; ++k) {
          const uint64_t p = at + k, record = p >> 4, field = p & 15;
          const uint64_t r = splitmix(h + record);
          out[i + k] = field < 2 ? static_cast<uint8_t>(record >> (8 * field))
                       : field < 4 ? static_cast<uint8_t>(r >> (8 * field)) & 0x0F
                                   : static_cast<uint8_t>(h >> (8 * (field & 7)));
        }
        break;
      }
      case 4: case 5: {  // text
        uint64_t p = at & ~uint64_t{7};
        while (p < at + n) {
          const char* w = words[splitmix(h + p) % 13];
          for (const char* c = w; *c; ++c, ++p)
            if (p >= at && p < at + n) out[i + (p - at)] = static_cast<uint8_t>(*c);
          p = (p + 3) & ~uint64_t{3};  // words start on 4-byte steps, so a block starts alike
        }
        break;
      }
      default:  // mostly zeros, a value every 64 bytes
        for (size_t k = 0; k < n; ++k) {
          const uint64_t p = at + k;
          out[i + k] = (p & 63) == 0 ? static_cast<uint8_t>(splitmix(h + p)) : 0;
        }
    }
    i += n;
  }
}

// The bench image: bench_tree's layout, each file's pattern replaced with asset_bytes (its
// default.xbe kept).
void bench_image(const std::string& path, uint64_t mb) {
  const XdvdfsLayout layout = write_xdvdfs(path, bench_tree(mb));
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<uint8_t> chunk(1 << 20);
  for (const auto& [name, placed] : layout.entries) {
    if (name == "default.xbe" || name.find('/') == std::string::npos) continue;
    uint64_t seed = 1469598103934665603ull;
    for (char c : name) seed = (seed ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    for (uint64_t done = 0; done < placed.size; done += chunk.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), placed.size - done));
      asset_bytes(seed, done, chunk.data(), n);
      out.seekp(static_cast<std::streamoff>(layout.base + uint64_t{placed.sector} * kXdvdfsSector + done));
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    }
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void seeds(const std::string& dir) {
  fs::create_directories(dir + "/fuzz_xbe_check");
  fs::create_directories(dir + "/fuzz_read_image");
  fs::create_directories(dir + "/fuzz_extract");
  XbeSpec pal = supported_xbe();
  pal.region_flags = 4, pal.sections[0].raw_size = 0;
  XbeSpec other = supported_xbe();
  other.title_id = 0x41420007, other.title_name = u"Apex Circuit + TOLV", other.base_address = 0;
  write_bytes(dir + "/fuzz_xbe_check/supported", build_xbe(supported_xbe()));
  write_bytes(dir + "/fuzz_xbe_check/pal", build_xbe(pal));
  write_bytes(dir + "/fuzz_xbe_check/combo", build_xbe(other));
  // Images start at their volume descriptor (0x10000): the fuzz targets put 0x10000 zero
  // bytes before the input, so the seeds stay small.
  XbeSpec tiny = supported_xbe();
  tiny.sections.resize(2);
  const std::string tmp = dir + "/tmp.iso";
  auto keep_tail = [&](const std::string& name) {
    std::ifstream in(tmp, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.erase(bytes.begin(), bytes.begin() + 0x10000);
    for (const char* target : {"fuzz_read_image", "fuzz_extract"})
      write_bytes(dir + "/" + target + "/" + name, bytes);
  };
  write_xdvdfs(tmp, dir_node("", {file_node("default.xbe", build_xbe(tiny)),
                                  dir_node("Media", {file_node("a", "x"), dir_node("E", {})}),
                                  file_node("z", "")}));
  keep_tail("game");
  write_xdvdfs(tmp, dir_node("", {file_node("DEFAULT.XBE", "XBEH"), file_node("b", "b"),
                                  file_node("c", "c"), dir_node("d", {file_node("e", "")})}));
  keep_tail("caps");
  // Files whose data overlap: three names for one extent beside a default.xbe, and in a
  // folder, a file that starts inside another.
  write_shared_extent(tmp, 3, 3000, {file_node("default.xbe", build_xbe(tiny))});
  keep_tail("shared");
  XdvdfsLayout overlap = write_xdvdfs(
      tmp, dir_node("", {file_node("default.xbe", "XBEH"),
                         dir_node("Media", {pattern_file("a", 5000), pattern_file("b", 3000)})}));
  point_entry(tmp, overlap, "Media/b", overlap.entries["Media/a"].sector + 1, 3000);
  keep_tail("overlap");
  // The compressed seeds: the small game image whole and in two parts (split inside
  // default.xbe), behind the fuzz targets' 4-byte length of the first part.
  write_xdvdfs(tmp, dir_node("", {file_node("default.xbe", build_xbe(tiny)),
                                  dir_node("Media", {file_node("a", "x"), dir_node("E", {})})}));
  std::ifstream in(tmp, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  image.resize((image.size() + 2047) / 2048 * 2048);
  for (CompressedFormat format : {CompressedFormat::cso, CompressedFormat::cci}) {
    const std::string target = format == CompressedFormat::cso ? "fuzz_cso" : "fuzz_cci";
    fs::create_directories(dir + "/" + target);
    const uint64_t splits[] = {0, format == CompressedFormat::cso ? 2200u : 900u};
    for (uint64_t split : splits) {
      CompressedOptions o;
      o.format = format;
      o.split_at = split;
      o.mode = [](uint64_t i) { return i % 3 == 2 ? BlockMode::stored : BlockMode::automatic; };
      CompressedImage c = write_compressed(image, o);
      std::vector<uint8_t> seed(4, 0xFF);
      if (c.parts.size() == 2)
        for (int i = 0; i < 4; ++i) seed[static_cast<size_t>(i)] = static_cast<uint8_t>(c.parts[0].size() >> (8 * i));
      for (const auto& part : c.parts) seed.insert(seed.end(), part.begin(), part.end());
      write_bytes(dir + "/" + target + (c.parts.size() == 2 ? "/two-parts" : "/whole"), seed);
    }
  }
  fs::remove(tmp);
}

// The plain image at path as a compressed one (the bench's CSO and CCI).
int compress(const std::string& path, const std::string& stem, const std::string& format,
             uint64_t split_mb) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  image.resize((image.size() + 2047) / 2048 * 2048);
  CompressedOptions o;
  o.format = format == "cci" ? CompressedFormat::cci : CompressedFormat::cso;
  o.split_at = split_mb << 20;
  write_compressed_files(stem, write_compressed(image, o));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "game-image" && argc >= 3) {
    XdvdfsOptions o;
    if (argc > 3) o.base = kWholeDiscBase;
    write_xdvdfs(argv[2], game_tree(supported_xbe()), o);
  } else if (cmd == "game-folder" && argc == 3) {
    fs::create_directories(std::string(argv[2]) + "/Media");
    write_bytes(std::string(argv[2]) + "/default.xbe", build_xbe(supported_xbe()));
  } else if (cmd == "bench-image" && argc == 4) {
    bench_image(argv[2], std::strtoull(argv[3], nullptr, 10));
  } else if (cmd == "sparse-image" && argc == 4) {
    XdvdfsOptions o;
    o.base = kWholeDiscBase;
    o.image_size = std::strtoull(argv[3], nullptr, 10) << 30;
    write_xdvdfs(argv[2], game_tree(supported_xbe()), o);
  } else if (cmd == "shared-extent" && argc == 5) {
    write_shared_extent(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10) << 10),
                        {file_node("default.xbe", build_xbe(supported_xbe())), dir_node("Media", {})});
  } else if (cmd == "seeds" && argc == 3) {
    seeds(argv[2]);
  } else if (cmd == "compress" && (argc == 5 || argc == 6)) {
    return compress(argv[2], argv[3], argv[4], argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 0);
  } else {
    fprintf(stderr, "usage: make_game_fixtures game-image|game-folder|bench-image|sparse-image|shared-extent|seeds|compress ...\n");
    return 2;
  }
  return 0;
}
