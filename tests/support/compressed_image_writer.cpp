/*
 * Builds CSO and CCI images in memory, then lets tests write them to disk, read them back or
 * damage them. write_compressed encodes one block at a time, appends it to the current part and
 * records where it landed. Headers and index entries are filled in only after the last block,
 * because they depend on those recorded positions. The numeric fields go through put_le, which
 * never grows the buffer, so room must exist before a field is written.
 */
#include "compressed_image_writer.h"

#include <lz4.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
uint32_t padded(size_t length) { return static_cast<uint32_t>((length + 3) & ~size_t{3}); }

struct EncodedBlock {
  std::vector<uint8_t> bytes;  // framed and padded, as stored
  uint32_t length = 0;
  bool compressed = false;
};

// CSO: the 4-byte length L, L bytes of LZ4. CCI: the padding count P, the LZ4 bytes. Then zeros
// to the next 4-byte position (P of them for CCI).
EncodedBlock frame_lz4(const std::vector<uint8_t>& lz4, CompressedFormat format) {
  EncodedBlock e;
  e.compressed = true;
  // With 10 bytes of LZ4, CSO gives length 14 in 16 stored bytes, and CCI gives length 11 in 12
  // with a leading padding count of 1.
  size_t lead = format == CompressedFormat::cso ? 4 : 1;
  e.length = static_cast<uint32_t>(lead + lz4.size());
  e.bytes.assign(padded(e.length), 0);
  if (format == CompressedFormat::cso)
    put_le(e.bytes, 0, lz4.size(), 4);
  else
    e.bytes[0] = static_cast<uint8_t>(e.bytes.size() - e.length);
  std::copy(lz4.begin(), lz4.end(), e.bytes.begin() + static_cast<std::ptrdiff_t>(lead));
  return e;
}

// The automatic choice compares the framed and padded size, not the bare LZ4 size. 2044 bytes of
// LZ4 frame to 2048 in either format, which saves nothing, so the block is stored plain.
EncodedBlock encode_block(const uint8_t* block, uint64_t i, const CompressedOptions& o) {
  BlockMode mode = o.mode ? o.mode(i) : BlockMode::automatic;
  if (mode != BlockMode::stored) {
    std::vector<uint8_t> lz4 = lz4_compress(block, kCompressedBlockSize);
    if (mode == BlockMode::compressed || frame_lz4(lz4, o.format).bytes.size() < kCompressedBlockSize) {
      // Altering comes after the choice, so it can't turn the block back into a stored one.
      // Framing runs again on the altered bytes, so the length or padding count matches them.
      if (o.alter_lz4) o.alter_lz4(i, lz4);
      return frame_lz4(lz4, o.format);
    }
  }
  EncodedBlock e;
  e.bytes.assign(block, block + kCompressedBlockSize);
  e.length = kCompressedBlockSize;
  return e;
}

// The shift drops the low two bits, so positions must be multiples of 4; the header sizes and
// padded blocks keep them so. Position 4096 of a compressed block becomes 0x400 with bit 31 set,
// 0x80000400. Positions from 8 GiB (2^33) up would run into bit 31 and throw.
uint32_t index_entry(uint64_t position, bool compressed) {
  if (position >= (uint64_t{1} << (31 + kIndexShift)))
    throw std::invalid_argument("block position past what an index entry holds");
  return static_cast<uint32_t>(position >> kIndexShift) | (compressed ? kIndexCompressed : 0);
}

// Copies the text without its terminating zero and without a range check; the header room must
// already be there.
void put_bytes(std::vector<uint8_t>& file, size_t at, const char* text) {
  for (size_t i = 0; text[i]; ++i) file[at + i] = static_cast<uint8_t>(text[i]);
}

// Grows the file first, since put_le refuses to write past the end.
void append_le(std::vector<uint8_t>& file, uint64_t value, int width) {
  file.resize(file.size() + static_cast<size_t>(width));
  put_le(file, file.size() - static_cast<size_t>(width), value, width);
}

void put_cso_header(std::vector<uint8_t>& file, uint64_t image_size) {
  put_bytes(file, kCsoMagicAt, "CISO");
  put_le(file, kCsoHeaderSizeAt, kCsoHeaderSize, 4);
  put_le(file, kCsoImageSizeAt, image_size, 8);
  put_le(file, kCsoBlockSizeAt, kCompressedBlockSize, 4);
  file[kCsoVersionAt] = 2;
  file[kCsoShiftAt] = kIndexShift;
}

// The CCI header, and the index (this file's blocks and the end mark) after the blocks.
void finish_cci(std::vector<uint8_t>& file, const std::vector<PlacedBlock>& blocks, int part) {
  uint64_t count = 0;
  // Taken before anything is appended: it is both where the index starts and where the block data
  // ends, so the end mark reuses it.
  uint64_t index_at = file.size();
  for (const PlacedBlock& b : blocks)
    if (b.part == part) append_le(file, index_entry(b.at, b.compressed), 4), ++count;
  append_le(file, index_entry(index_at, false), 4);
  put_bytes(file, kCciMagicAt, "CCIM");
  put_le(file, kCciHeaderSizeAt, kCciHeaderSize, 4);
  // Counts this part's blocks only, so each CCI file describes itself; the end mark is left out of
  // the count.
  put_le(file, kCciImageSizeAt, count * kCompressedBlockSize, 8);
  put_le(file, kCciIndexAt, index_at, 8);
  put_le(file, kCciBlockSizeAt, kCompressedBlockSize, 4);
  file[kCciVersionAt] = 1;
  file[kCciShiftAt] = kIndexShift;
}

// Subtracts instead of adding at and count, as the sum could wrap around and pass.
void check_range(const std::vector<uint8_t>& file, size_t at, size_t count) {
  if (at > file.size() || count > file.size() - at)
    throw std::invalid_argument("field past the end of the file");
}

}  // namespace

std::vector<uint8_t> lz4_compress(const uint8_t* data, size_t size) {
  // Sized for the worst case, so data that doesn't compress still fits; cut down to the real
  // length afterwards.
  std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(size), static_cast<int>(out.size()));
  if (n <= 0) throw std::invalid_argument("LZ4 could not compress the block");
  out.resize(static_cast<size_t>(n));
  return out;
}

CompressedImage write_compressed(const std::vector<uint8_t>& image, const CompressedOptions& o) {
  if (image.size() % kCompressedBlockSize)
    throw std::invalid_argument("the image is not a whole number of 2048-byte blocks");
  bool cso = o.format == CompressedFormat::cso;
  uint64_t count = image.size() / kCompressedBlockSize;
  uint64_t split = o.split_at ? o.split_at : cso ? kCsoSplitDefault : kCciSplitDefault;
  CompressedImage out;
  out.format = o.format;
  // The CSO index sits ahead of the blocks, so its full size is reserved now: 3 blocks need 24 + 4
  // * 4 = 40 bytes, and the first block starts at 40. CCI reserves just its header.
  out.parts.emplace_back(cso ? kCsoHeaderSize + 4 * (count + 1) : kCciHeaderSize, 0);
  int part = 0;
  for (uint64_t i = 0; i < count; ++i) {
    EncodedBlock e = encode_block(image.data() + i * kCompressedBlockSize, i, o);
    // Tested only while filling the first part; once split, the remaining blocks all go to the
    // second, whatever its size.
    if (part == 0 && out.parts[0].size() + e.bytes.size() > split) {
      if (i == 0) throw std::invalid_argument("split_at leaves no block in the first file");
      part = 1;
      out.parts.emplace_back(cso ? 0 : kCciHeaderSize, 0);
    }
    // Bound after the possible emplace_back, which can move the parts and would leave an earlier
    // reference dangling.
    std::vector<uint8_t>& file = out.parts[static_cast<size_t>(part)];
    out.blocks.push_back({part, file.size(), e.length, e.compressed});
    file.insert(file.end(), e.bytes.begin(), e.bytes.end());
  }
  if (cso) {
    std::vector<uint8_t>& first = out.parts[0];
    put_cso_header(first, image.size());
    size_t at = kCsoHeaderSize;
    // Positions count from the start of each block's own part, so entries drop back to 0 at the
    // split. Three stored blocks with split_at 2088 give 10, 0, 512 and the end mark 1024, which
    // is the last part's size.
    for (const PlacedBlock& b : out.blocks) put_le(first, at, index_entry(b.at, b.compressed), 4), at += 4;
    put_le(first, at, index_entry(out.parts.back().size(), false), 4);
  } else {
    for (size_t p = 0; p < out.parts.size(); ++p) finish_cci(out.parts[p], out.blocks, static_cast<int>(p));
  }
  return out;
}

std::vector<std::string> write_compressed_files(const std::string& stem, const CompressedImage& image) {
  std::string extension = image.format == CompressedFormat::cso ? ".cso" : ".cci";
  std::vector<std::string> paths;
  for (size_t p = 0; p < image.parts.size(); ++p) {
    std::string path = image.parts.size() == 1 ? stem + extension
                                               : stem + "." + std::to_string(p + 1) + extension;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.parts[p].data()),
              static_cast<std::streamsize>(image.parts[p].size()));
    if (!out) throw std::runtime_error("could not write " + path);
    paths.push_back(path);
  }
  return paths;
}

uint64_t get_le(const std::vector<uint8_t>& file, size_t at, int width) {
  check_range(file, at, static_cast<size_t>(width));
  uint64_t v = 0;
  // Goes from the highest byte down: bytes 34 12 (hex) read as 0x1234.
  for (int i = width - 1; i >= 0; --i) v = v << 8 | file[at + static_cast<size_t>(i)];
  return v;
}

// Bits of value above the given width are dropped silently.
void put_le(std::vector<uint8_t>& file, size_t at, uint64_t value, int width) {
  check_range(file, at, static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

size_t index_offset(const std::vector<uint8_t>& file, CompressedFormat format) {
  if (format == CompressedFormat::cso) return kCsoHeaderSize;
  // Read from the header on each call, so changing that field moves where read_index and
  // write_index work.
  return static_cast<size_t>(get_le(file, kCciIndexAt, 8));
}

std::vector<uint32_t> read_index(const std::vector<uint8_t>& file, CompressedFormat format) {
  size_t size_at = format == CompressedFormat::cso ? kCsoImageSizeAt : kCciImageSizeAt;
  // The extra one is the end mark: a 4096-byte image has 3 entries.
  uint64_t count = get_le(file, size_at, 8) / kCompressedBlockSize + 1;
  size_t at = index_offset(file, format);
  check_range(file, at, 4 * count);
  std::vector<uint32_t> entries;
  for (uint64_t i = 0; i < count; ++i) entries.push_back(static_cast<uint32_t>(get_le(file, at + 4 * i, 4)));
  return entries;
}

// Writes as many entries as it is given and leaves the header alone. Keep the count read_index
// returned: in a CSO, extra entries would overwrite the first blocks.
void write_index(std::vector<uint8_t>& file, CompressedFormat format, const std::vector<uint32_t>& entries) {
  size_t at = index_offset(file, format);
  for (size_t i = 0; i < entries.size(); ++i) put_le(file, at + 4 * i, entries[i], 4);
}

}  // namespace fixtures
