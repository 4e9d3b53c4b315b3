#pragma once
// The gzip stream around the tar: each member's header read byte by byte, its DEFLATE data
// inflated by zlib into whatever memory the caller gives, and its trailer's CRC-32 and length
// checked against what came out; members follow one another as gzip reads them. The
// compressed bytes are read through the input in a buffer of the caller's.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "targz/targz.h"

namespace targz_detail {

constexpr uint64_t kSmallestGzip = 19;  // 10-byte header, empty final block, 8-byte trailer
constexpr size_t kInputBytes = 64 * 1024;

// kCancelled: the caller's cancel flag was raised; the stream stops where it is.
enum class Stream { kFlowing, kEnded, kDamaged, kUnreadable, kCancelled };

struct Inflater {
  const TarGzInput* input;
  uint64_t read_at = 0;
  z_stream z{};
  bool z_ready = false;
  Stream state = Stream::kFlowing;
  uint32_t crc = 0;             // of the current member's output so far
  uint64_t member_bytes = 0;    // its output so far
  uint64_t produced = 0;        // the output of every member
  const volatile int32_t* cancel = nullptr;  // looked at before each read of the input
  unsigned char* buffer = nullptr;
  size_t buffer_size = 0;
};

// One byte of the gzip header; -1 at the end of the file.
int header_byte(Inflater& in);

bool skip_header_bytes(Inflater& in, size_t count);

// Reads the gzip member's header (RFC 1952) up to the raw DEFLATE data. False when the
// header runs to the end of the file.
bool skip_gzip_header(Inflater& in, int flags);

// Inflates into out until it is full or the stream stops; the bytes made. A member's end is
// checked against its trailer (a mismatch: damaged), then the next member, if the bytes after
// it begin one, is read on; other bytes after a whole member are ignored, as gzip does.
size_t inflate_into(Inflater& in, unsigned char* out, size_t capacity);

}  // namespace targz_detail
