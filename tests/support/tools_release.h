#pragma once
// A build-tools release for the setup's tests and demo: python.tar.gz holding a given
// python.exe (the stand-in Python), two small wheels, and the tool table that points at
// them. The archive is written here (ustar in gzip with stored DEFLATE blocks), so the tests
// need no outside tar or gzip.
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct TarEntry {
  std::string name;  // '/' separated; a trailing '/' makes a folder entry
  std::string data;
};

// The whole .tar.gz image of the entries.
std::vector<uint8_t> make_tar_gz(const std::vector<TarEntry>& entries);

// SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_text(const std::string& bytes);

// The three downloads' bodies, in the table's order (python.tar.gz, capstone, ziglang).
struct ToolFiles {
  std::string body[3];
  std::string sha256[3];
};

// python.tar.gz holds python/ and python/python.exe (the bytes of python_exe), and filler
// bytes of incompressible data beside it (so a download takes many chunks); the wheels are a
// few KB of named filler.
ToolFiles make_tool_files(const std::string& python_exe, size_t filler = 0);

}  // namespace fixtures
