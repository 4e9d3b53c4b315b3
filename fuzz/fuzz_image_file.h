#pragma once
// The fuzz input as a disc image: 0x10000 zero bytes, then the input from the volume
// descriptor on, in a file of this process's own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

inline std::string fuzz_image_path(const char* name) {
  return std::string("/tmp/") + name + "-" + std::to_string(getpid()) + ".iso";
}

inline void write_fuzz_image(const std::string& path, const uint8_t* data, size_t size) {
  static const uint8_t zeros[0x10000] = {};
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  fwrite(zeros, 1, sizeof zeros, f);
  fwrite(data, 1, size, f);
  fclose(f);
}
