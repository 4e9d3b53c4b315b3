// unpack_tar_gz on arbitrary bytes. The first byte picks the form: odd, the rest is the
// archive file as it stands (the gzip header walk and inflating); even, the rest is tar data
// wrapped here in a gzip member of stored blocks (so mutations reach the tar walk). Whatever
// the input, nothing may land outside the destination folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/limits.h"
#include "setup/targz.h"

namespace fs = std::filesystem;

namespace {

// The destination sits four folders deep in the scratch folder, so a name that climbs out
// of it lands somewhere we look.
struct Scratch {
  fs::path root, dest, archive;
  Scratch() {
    root = fs::temp_directory_path() / ("fuzz_targz." + std::to_string(getpid()));
    dest = root / "a" / "b" / "c" / "out";
    archive = root / "in.tar.gz";
    fs::remove_all(root);
  }
  ~Scratch() { fs::remove_all(root); }
};

std::string gzip_stored(const uint8_t* data, size_t size) {
  std::string g = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, 3};
  size_t at = 0;
  do {
    size_t n = size - at < 65535 ? size - at : 65535;
    g += static_cast<char>(at + n == size ? 1 : 0);
    g += static_cast<char>(n & 0xFF);
    g += static_cast<char>(n >> 8);
    g += static_cast<char>(~n & 0xFF);
    g += static_cast<char>((~n >> 8) & 0xFF);
    g.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
  } while (at < size);
  g.append(4, '\0');
  for (int i = 0; i < 4; ++i) g += static_cast<char>(size >> (8 * i));
  return g;
}

// Only what the path to the destination needs may exist outside it.
void check_nothing_outside(const Scratch& s) {
  fs::path expect_child = s.dest;
  for (fs::path dir = s.dest.parent_path();; dir = dir.parent_path()) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path() == expect_child || e.path() == s.archive) continue;
      fprintf(stderr, "written outside the destination: %s\n", e.path().c_str());
      abort();
    }
    if (dir == s.root) break;
    expect_child = dir;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  if (size < 1) return 0;
  fs::remove_all(s.dest);
  fs::create_directories(s.dest);
  std::string bytes = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                    : gzip_stored(data + 1, size - 1);
  FILE* f = fopen(s.archive.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  char message[kMessageBytes];
  message[0] = 0;
  int rc = unpack_tar_gz(s.archive.c_str(), s.dest.c_str(), message, sizeof message);
  if ((rc != 0 && rc != -1) || (rc == -1 && message[0] == 0)) abort();
  check_nothing_outside(s);
  return 0;
}
