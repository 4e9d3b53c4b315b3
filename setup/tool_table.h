#pragma once
// The three tools the setup downloads: where each comes from and the digest it must have.
#include <cstdint>

// One row of the tool table: the name in the downloads folder, where it comes from, the
// published SHA-256 of that exact file (64 lower-case hex digits), and its size for the
// progress display (0 when not given; the file is never compared with it).
struct ToolDownload {
  const char* file_name;
  const char* url;
  const char* sha256;
  uint64_t expected_size;
};

constexpr int kToolCount = 3;
extern const ToolDownload tool_downloads[kToolCount];
