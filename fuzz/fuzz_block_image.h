#pragma once
// The fuzz input as a compressed image in one or two parts, in memory: its first 4 bytes
// (little-endian) are the first part's length, the rest the parts' bytes (a length past the
// end: one part). The judge of default.xbe and an extraction bounded to 64 KiB of writes run
// through the block layer on it, single-threaded (the threads are the unpack's, and a thread
// started per input would cost more than the input).
#include <cstdint>
#include <cerrno>
#include <cstring>

#include "gamefiles/block_image.h"
#include "gamefiles/extract.h"
#include "gamefiles/sniff.h"

struct FuzzBytes {
  const uint8_t* data;
  size_t size;
};

inline int64_t read_fuzz_bytes(const ImageSource* source, void* buffer, size_t count,
                               uint64_t offset) {
  const auto* bytes = static_cast<const FuzzBytes*>(source->context);
  if (offset >= bytes->size) return 0;
  if (count > bytes->size - offset) count = static_cast<size_t>(bytes->size - offset);
  memcpy(buffer, bytes->data + offset, count);
  return static_cast<int64_t>(count);
}

constexpr uint64_t kFuzzWriteLimit = 64 << 10;  // 32 blocks: past that a file's blocks repeat what came before

struct FuzzSink {
  uint64_t written;
};

inline int fuzz_sink_folder(void*, const char*) { return 0; }
inline int fuzz_sink_create(void*, const char*) { return 3; }
inline int64_t fuzz_sink_write(void* context, int, const void*, size_t count) {
  auto* sink = static_cast<FuzzSink*>(context);
  sink->written += count;
  if (sink->written > kFuzzWriteLimit) {
    errno = EFBIG;  // enough: the rest of a large image adds nothing new
    return -1;
  }
  return static_cast<int64_t>(count);
}
inline int fuzz_sink_close(void*, int) { return 0; }

// 0 for every input; a broken promise of the reader traps.
inline int fuzz_block_image(const uint8_t* data, size_t size, const char* first, const char* second) {
  if (size < 4) return 0;
  uint32_t split = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | uint32_t{data[3]} << 24;
  data += 4, size -= 4;
  FuzzBytes bytes[2] = {{data, size}, {nullptr, 0}};
  int parts = 1;
  if (split < size) {
    bytes[0].size = split;
    bytes[1] = FuzzBytes{data + split, size - split};
    parts = 2;
  }
  BlockPart block_parts[2];
  for (int p = 0; p < 2; ++p)
    block_parts[p] = BlockPart{ImageSource{read_fuzz_bytes, &bytes[p], bytes[p].size}, p ? second : first};
  BlockImage* block = nullptr;
  ImageSource source;
  ImageFault fault = kImageFine;
  char error[320];
  int r = open_block_image(block_parts, parts, 1, &block, &source, &fault, error, sizeof error);
  if (r < -1 || r > 1 || (r == -1) != (fault != kImageFine) || (r == -1) != (error[0] != '\0'))
    __builtin_trap();
  if (r != 0) return 0;
  char message[640];
  int verdict = check_disc_image_xbe(&source, message, sizeof message);
  if (verdict != 0 && verdict != 2 && verdict != 3 && verdict != 4) __builtin_trap();
  FuzzSink sink{0};
  const ExtractOutput output{&sink, fuzz_sink_folder, fuzz_sink_create, fuzz_sink_write,
                             fuzz_sink_close, nullptr, nullptr};
  char extract_error[512];
  r = extract_disc_image(&source, "/fuzz/out", &output, nullptr, nullptr, &fault, extract_error,
                         sizeof extract_error);
  if ((r != 0 && r != -1) || (r == -1) != (extract_error[0] != '\0')) __builtin_trap();
  close_block_image(block);
  return 0;
}
