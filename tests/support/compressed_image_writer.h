#pragma once
// Compressed Xbox disc images for tests: CSO version 2 ("CISO") and CCI version 1 ("CCIM"),
// 2048-byte blocks, each LZ4-compressed (LZ4_compress_default) or stored, block starts aligned
// to 4 bytes with zero padding, index shift 2, the index's extra last entry marking the end of
// the data.
//
//   CompressedImage cso = write_compressed(image_bytes, {.format = CompressedFormat::cso});
//   write_compressed_files(folder + "/game", cso);   // game.cso, or game.1.cso + game.2.cso
//
// Splitting: block i stays in the first file while its data, padding included, ends at or
// before split_at bytes of that file (for CSO the header and index count, as they lead the
// file; for CCI the index follows the blocks and does not). The rest go to a second file: for
// CSO headerless, its first block at byte 0, positions restarting there, the whole index in
// the first file; for CCI a whole CCI file of its own. The first file always holds a block.
//
// For damaged files: the header field offsets below, get_le/put_le, read_index/write_index on
// the raw entries (bit 31 = compressed), and alter_lz4 to store LZ4 data that decompresses to
// other than 2048 bytes. Every function throws std::invalid_argument on input it can't write
// and std::runtime_error when a file can't be written.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

constexpr uint32_t kCompressedBlockSize = 2048;
constexpr uint64_t kCsoSplitDefault = 0xFFBF6000;
constexpr uint64_t kCciSplitDefault = 0xFF000000;
constexpr uint32_t kIndexCompressed = 0x80000000u;
constexpr int kIndexShift = 2;

// CSO header (24 bytes); the index follows at kCsoHeaderSize.
constexpr size_t kCsoMagicAt = 0, kCsoHeaderSizeAt = 4, kCsoImageSizeAt = 8, kCsoBlockSizeAt = 16,
                 kCsoVersionAt = 20, kCsoShiftAt = 21, kCsoReservedAt = 22, kCsoHeaderSize = 24;
// CCI header (32 bytes); the blocks follow, the index is where kCciIndexAt says.
constexpr size_t kCciMagicAt = 0, kCciHeaderSizeAt = 4, kCciImageSizeAt = 8, kCciIndexAt = 16,
                 kCciBlockSizeAt = 24, kCciVersionAt = 28, kCciShiftAt = 29, kCciReservedAt = 30,
                 kCciHeaderSize = 32;

enum class CompressedFormat { cso, cci };
// automatic: compressed when that takes less room than 2048 stored bytes, as real writers do.
enum class BlockMode { automatic, stored, compressed };

struct CompressedOptions {
  CompressedFormat format = CompressedFormat::cso;
  std::function<BlockMode(uint64_t block)> mode = {};  // empty: automatic for every block
  uint64_t split_at = 0;                          // 0: the real writers' threshold for the format
  // Called with each compressed block's LZ4 bytes before they are framed and stored.
  std::function<void(uint64_t block, std::vector<uint8_t>& lz4)> alter_lz4 = {};
};

struct PlacedBlock {
  int part = 0;             // 0: the first file, 1: the second
  uint64_t at = 0;          // byte position in that file
  uint32_t length = 0;      // stored length, padding excluded (CSO: 4 + L, CCI: 1 + L)
  bool compressed = false;
};

struct CompressedImage {
  CompressedFormat format = CompressedFormat::cso;
  std::vector<std::vector<uint8_t>> parts;  // the file's bytes, or the two parts'
  std::vector<PlacedBlock> blocks;
};

// image: the plain image, a whole number of 2048-byte blocks.
CompressedImage write_compressed(const std::vector<uint8_t>& image,
                                 const CompressedOptions& options = {});

// Writes STEM.cso (or .cci), or STEM.1.cso and STEM.2.cso; returns the paths written.
std::vector<std::string> write_compressed_files(const std::string& stem, const CompressedImage& image);

// LZ4_compress_default of any number of bytes (for blocks that decompress to a wrong size).
std::vector<uint8_t> lz4_compress(const uint8_t* data, size_t size);

// Little-endian fields of width bytes (1 to 8) in a file's bytes.
uint64_t get_le(const std::vector<uint8_t>& file, size_t at, int width);
void put_le(std::vector<uint8_t>& file, size_t at, uint64_t value, int width);

// The raw index entries of a file (the first part's, for CSO), (image size / 2048) + 1 of
// them, as its header gives the size and, for CCI, the index position.
size_t index_offset(const std::vector<uint8_t>& file, CompressedFormat format);
std::vector<uint32_t> read_index(const std::vector<uint8_t>& file, CompressedFormat format);
void write_index(std::vector<uint8_t>& file, CompressedFormat format, const std::vector<uint32_t>& entries);
inline uint64_t entry_position(uint32_t entry) { return uint64_t{entry & ~kIndexCompressed} << kIndexShift; }

}  // namespace fixtures
