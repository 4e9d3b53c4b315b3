#pragma once
// Whole-file reads and writes for tests.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/sha256.h"
#ifdef _WIN32
#include <process.h>
#endif

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The same, creating the missing folders above the file first.
inline void write_file_making_folders(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
}

// The SHA-256 of bytes in lower-case hex, by the product's own digest (what a list of the
// game's files holds).
inline std::string digest_of(const std::string& bytes) {
  Sha256 h;
  sha256_init(&h, kSha256Auto);
  sha256_update(&h, bytes.data(), bytes.size());
  char text[65];
  sha256_final_text(&h, text);
  return text;
}

// A scratch stream, deleted when closed, in place of tmpfile(): the Windows runtime's tmpfile
// names its files by a counter of its own, so test programs that run side by side under one
// prefix take the same names and all but one get null.
inline FILE* scratch_stream() {
#ifdef _WIN32
  static std::atomic<unsigned> counter{0};
  const auto name = std::filesystem::temp_directory_path() /
                    ("tolv-stream-" + std::to_string(_getpid()) + "-" +
                     std::to_string(counter++) + ".tmp");
  return _wfopen(name.c_str(), L"w+bD");  // D: the runtime deletes it at fclose
#else
  return tmpfile();
#endif
}

// Bytes as the stand-in Python's "file" instruction takes them: every byte escaped.
inline std::string stand_in_escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 4);
  for (unsigned char c : bytes) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The least a file needs to pass for a Windows program: "MZ", and at 0x3C the offset of
// "PE\0\0"; then tail.
inline std::string program_shaped(const std::string& tail) {
  std::string head(0x40, '\0');
  head[0] = 'M', head[1] = 'Z', head[0x3C] = 0x40;
  return head + std::string("PE\0\0", 4) + tail;
}
