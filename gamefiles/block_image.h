#pragma once
// Compressed Xbox disc images read in place: CSO version 2 ("CISO") and CCI version 1 ("CCIM"),
// whole or as NAME.1 / NAME.2 parts, shown to the disc reader as the plain image they stand
// for. A read decompresses only the 2048-byte blocks it touches; a long read fetches their
// stored bytes in one read and decompresses them on a few threads, and has the blocks after it
// (up to kReadAheadBlocks) decoded in the background for the next one, so that an unpack's
// writes and its decoding overlap; a damaged block met ahead is a fault only once a read
// reaches it. Every header field, index
// entry, stored length and part boundary is checked before it is used; a read never goes past
// a part's end, and nothing is allocated by a size the file gives.
#include <cstddef>
#include <cstdint>

#include "gamefiles/disc_image.h"

constexpr uint32_t kImageBlockSize = 2048;
// The largest image taken: 8 GiB, more than a dual-layer DVD holds (8,547,991,552 bytes), so
// more than any Xbox disc. It bounds the block count (and the index: 4 bytes a block).
constexpr uint64_t kMaxBlockImageBytes = uint64_t{8} << 30;
constexpr uint32_t kReadAheadBlocks = 512;  // one fetch, and the read-ahead: 1 MiB of image
constexpr int kMaxDecodeThreads = 4;

enum BlockFormat : int { kBlockNone = 0, kBlockCso, kBlockCci };

// The format the first bytes of a file name, when it is one this layer reads (a "CISO" or
// "CCIM" of another version or block size is kBlockNone: another program's file).
BlockFormat block_format_of(const uint8_t* head, size_t length);

// One file of a compressed image: its raw bytes and its file name (for messages).
struct BlockPart {
  ImageSource source;
  const char* name;
};

struct BlockImage;

// Opens the compressed image in parts[0] (and parts[1], its second part, when part_count is
// 2). 0 with *out and *image: a source of the plain image, valid until close_block_image; 1
// when parts[0] holds no format of this layer; -1 with the fault and one message (error may be
// null). threads: the most threads a read decompresses on (0: min(4, the processors)). The
// parts' sources must outlive the image.
int open_block_image(const BlockPart* parts, int part_count, int threads, BlockImage** out,
                     ImageSource* image, ImageFault* fault, char* error, size_t error_size);

void close_block_image(BlockImage* image);

// Which part a path names by its file name: 0 a whole image (or no part name), 1 or 2 for
// NAME.1.cso / NAME.2.cci and the like (case aside); for 1 and 2, the other part's path in
// other (the same name with the other digit).
int image_part_of(const char* path, char* other, size_t other_size);

// The file part of a path (after its last separator).
const char* path_file_name(const char* path);
