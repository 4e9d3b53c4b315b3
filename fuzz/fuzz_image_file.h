#pragma once
// The fuzz input as a disc image: 0x10000 zero bytes, then the input from the volume
// descriptor on, in a file of this process's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// A path under /tmp of this process's own, removed (with anything below it) at exit.
inline std::string fuzz_scratch_path(const char* name) {
  static std::string path;
  path = std::string("/tmp/") + name + "-" + std::to_string(getpid());
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  });
  return path;
}

inline void write_fuzz_image(const std::string& path, const uint8_t* data, size_t size) {
  static const uint8_t zeros[0x10000] = {};
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  fwrite(zeros, 1, sizeof zeros, f);
  fwrite(data, 1, size, f);
  fclose(f);
}
