// The CSO and CCI writer of the tests, against a decoder of its own that reads the formats
// literally and strictly (alignment, padding, framing, the index's end mark, both parts).
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "compressed_image_writer.h"
#include "gamefiles_scratch.h"
#include "test_files.h"

using namespace fixtures;

namespace {

using Bytes = std::vector<uint8_t>;

// A broken rule throws instead of using a gtest macro, so one test can expect the decoder to
// refuse a file and the others fail on the exception.
void need(bool ok, const std::string& why) {
  if (!ok) throw std::runtime_error(why);
}

// Little-endian: taken from the highest byte down, so 00 08 00 00 gives 2048. The bounds check
// makes a false offset in a file a thrown error, not a stray read.
uint64_t le(const Bytes& f, uint64_t at, int width) {
  need(at + static_cast<uint64_t>(width) <= f.size(), "read past the end of a file");
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | f[at + static_cast<uint64_t>(i)];
  return v;
}

void need_header(const Bytes& f, const char* magic, uint64_t header_size, size_t block_at,
                 int version) {
  // The length comes first because the later checks index into the header; the last field ends at
  // block_at + 8, which is 24 for CSO and 32 for CCI.
  need(f.size() >= header_size && std::memcmp(f.data(), magic, 4) == 0, "magic");
  need(le(f, 4, 4) == header_size && le(f, block_at, 4) == 2048, "header or block size");
  need(f[block_at + 4] == version && f[block_at + 5] == 2 && le(f, block_at + 6, 2) == 0,
       "version, shift or reserved");
}

// The block whose data is f[at, end): 2048 plain bytes, or (CSO) a 4-byte length L and L bytes
// of LZ4, or (CCI) the padding count P and an LZ4 block filling the rest but P; then 0-3 zeros.
void decode_block(const Bytes& f, uint64_t at, uint64_t end, bool compressed, bool cso, Bytes& out) {
  need(at % 4 == 0 && end % 4 == 0 && at <= end && end <= f.size(), "block out of place");
  uint64_t data_end = at + 2048;
  if (compressed) {
    // For CCI the length is what the place leaves: from 100 to 152 with P = 2 it is 52 - 1 - 2 =
    // 49. A P too large wraps this unsigned sum, which the next check refuses before the length is
    // used.
    uint64_t length = cso ? le(f, at, 4) : end - at - 1 - f[at];
    uint64_t lz4_at = at + (cso ? 4 : 1);
    need(cso ? length < 0x80000000u : f[at] <= 3 && at + 1 + f[at] <= end, "length prefix");
    data_end = lz4_at + length;
    need(data_end <= end, "LZ4 data past the block's end");
    char plain[2048];
    // The output buffer is exactly one block, so data that gives more returns a negative number
    // and data that gives less a smaller count; both differ from 2048.
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(f.data() + lz4_at), plain,
                                static_cast<int>(length), sizeof plain);
    need(n == 2048, "LZ4 block does not give 2048 bytes");
    out.insert(out.end(), plain, plain + 2048);
  } else {
    need(data_end <= end, "stored block past its end");
    out.insert(out.end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(data_end));
  }
  // A stored block starts and ends on multiples of 4 and 2048 is one too, so its padding can only
  // be 0 here.
  need(end - data_end <= 3, "more than 3 bytes of padding");
  for (uint64_t i = data_end; i < end; ++i) need(f[i] == 0, "padding not zero");
}

// The top bit of an entry is the compressed flag; the other 31 count units of 4 bytes. The 64-bit
// type keeps the shift from losing the high bits.
uint64_t position(uint64_t entry) { return (entry & 0x7FFFFFFF) << 2; }

// One index in the first file serves both parts, with positions counted from the start of each
// file. A position lower than the one before therefore marks the second part, which must begin at
// 0, and the last block of the first part ends at that file's end.
Bytes decode_cso(const std::vector<Bytes>& parts) {
  const Bytes& f = parts[0];
  need_header(f, "CISO", 24, 16, 2);
  uint64_t size = le(f, 8, 8), n = size / 2048;
  need(size % 2048 == 0, "image size");
  auto entry = [&](uint64_t i) { return le(f, 24 + 4 * i, 4); };
  Bytes out;
  size_t part = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t at = position(entry(i)), next = position(entry(i + 1));
    if (i > 0 && at < position(entry(i - 1))) {
      need(part == 0 && parts.size() == 2 && at == 0, "second part");
      part = 1;
    }
    need(part == 1 || at >= 24 + 4 * (n + 1), "block over the index");
    decode_block(parts[part], at, next < at ? parts[part].size() : next, entry(i) >> 31, true, out);
  }
  // The end mark is the entry after the last block. It must equal the length of the file reached
  // last, and a second file that no block led into is refused.
  need(part + 1 == parts.size() && position(entry(n)) == parts[part].size(), "end mark");
  return out;
}

// Unlike CSO, each part is complete in itself: its own header, image size and index, the index
// being the last thing in the file. The decoded parts are simply joined in order.
Bytes decode_cci(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& f : parts) {
    need_header(f, "CCIM", 32, 24, 1);
    uint64_t size = le(f, 8, 8), n = size / 2048, index = le(f, 16, 8);
    need(size % 2048 == 0 && index + 4 * (n + 1) == f.size(), "image size or index position");
    auto entry = [&](uint64_t i) { return le(f, index + 4 * i, 4); };
    need(position(entry(0)) == 32 && position(entry(n)) <= index, "blocks between header and index");
    for (uint64_t i = 0; i < n; ++i)
      decode_block(f, position(entry(i)), position(entry(i + 1)), entry(i) >> 31, false, out);
  }
  return out;
}

// Blocks by letter: c compressible, z zeros, r random.
Bytes image_of(const std::string& kinds) {
  // Block i is seeded with i, so every run builds the same image. A c block is 32 runs of 64 equal
  // bytes, counting up from i.
  Bytes image;
  for (size_t i = 0; i < kinds.size(); ++i) {
    std::mt19937 random(static_cast<unsigned>(i));
    for (int j = 0; j < 2048; ++j)
      image.push_back(kinds[i] == 'z' ? 0 : kinds[i] == 'c' ? static_cast<uint8_t>(i + j / 64)
                                                           : static_cast<uint8_t>(random()));
  }
  return image;
}

struct Case {
  const char* name;
  CompressedFormat format;
  std::string kinds;
  std::string modes;     // per block: a automatic, s stored, c compressed (missing: a)
  // Bounds where the first file's blocks end; a CCI index after them is not counted.
  uint64_t split;        // 0: the default
  size_t second_from;    // the first block of the second part (the block count: one part)
};

constexpr auto kCso = CompressedFormat::cso;
constexpr auto kCci = CompressedFormat::cci;
// CSO: header and a 7-entry index lead the first file; CCI: the header alone.
constexpr uint64_t kCsoLead = 24 + 4 * 7, kCciLead = 32;

// Three stored blocks after the CSO lead of 52 end at 52 + 6144 = 6196: that limit keeps three,
// 6195 only two. In the mixed splits both zero blocks fit in the 100 bytes beside the stored one,
// and block 3 opens the second part.
const Case kCases[] = {
    {"cso compressible", kCso, "cczccz", "", 0, 6},
    {"cci compressible", kCci, "cczccz", "", 0, 6},
    {"cso random", kCso, "rrrrrr", "", 0, 6},
    {"cci random", kCci, "rrrrrr", "", 0, 6},
    {"cso mixed and forced", kCso, "crzrcr", "acsaaa", 0, 6},
    {"cci mixed and forced", kCci, "crzrcr", "acsaaa", 0, 6},
    {"cso split at a block's end", kCso, "rrrrrr", "", kCsoLead + 3 * 2048, 3},
    {"cso split a byte early", kCso, "rrrrrr", "", kCsoLead + 3 * 2048 - 1, 2},
    {"cci split at a block's end", kCci, "rrrrrr", "", kCciLead + 3 * 2048, 3},
    {"cci split a byte early", kCci, "rrrrrr", "", kCciLead + 3 * 2048 - 1, 2},
    {"cso split mixed", kCso, "zzrcrz", "acsaaa", kCsoLead + 2048 + 100, 3},
    {"cci split mixed", kCci, "zzrcrz", "acsaaa", kCciLead + 2048 + 100, 3},
};

TEST(CompressedWriter, RoundTripsThroughTheReferenceDecoder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes image = image_of(c.kinds);
    CompressedOptions o{.format = c.format, .split_at = c.split};
    o.mode = [&](uint64_t i) {
      char m = i < c.modes.size() ? c.modes[i] : 'a';
      return m == 's' ? BlockMode::stored : m == 'c' ? BlockMode::compressed : BlockMode::automatic;
    };
    CompressedImage written = write_compressed(image, o);
    Bytes back = c.format == kCso ? decode_cso(written.parts) : decode_cci(written.parts);
    EXPECT_TRUE(back == image);

    size_t blocks = c.kinds.size();
    ASSERT_EQ(written.parts.size(), c.second_from < blocks ? 2u : 1u);
    // Where the first file's blocks end (for CCI its index follows).
    uint64_t data_end = c.format == kCso ? written.parts[0].size() : get_le(written.parts[0], kCciIndexAt, 8);
    if (c.split) {
      EXPECT_LE(data_end, c.split);
    }
    for (size_t i = 0; i < blocks; ++i) {
      char m = i < c.modes.size() ? c.modes[i] : 'a';
      // In automatic mode only the random blocks stay stored, as LZ4 cannot shrink them.
      bool compressed = m == 'c' || (m == 'a' && c.kinds[i] != 'r');
      EXPECT_EQ(written.blocks[i].compressed, compressed) << "block " << i;
      EXPECT_EQ(written.blocks[i].part, i < c.second_from ? 0 : 1) << "block " << i;
    }
    if (c.second_from < blocks) {
      // A second CSO file has no header, so its blocks start at 0; a CCI one starts after its own
      // 32 bytes.
      EXPECT_EQ(written.blocks[c.second_from].at, c.format == kCso ? 0u : kCciLead);
    }
  }
}

TEST(CompressedWriter, FilesAndDamageHelpers) {
  Scratch scratch("compressed-writer");
  Bytes image = image_of("crcr");
  // Four blocks need a lead of only 44 bytes, so the limit of 4148 leaves 8 beside the two random
  // blocks, too few for the compressible ones: a second part is certain.
  CompressedImage two = write_compressed(image, {.format = kCso, .split_at = kCsoLead + 4096});
  std::vector<std::string> paths = write_compressed_files(scratch.path("game"), two);
  ASSERT_EQ(paths, (std::vector<std::string>{scratch.path("game.1.cso"), scratch.path("game.2.cso")}));
  EXPECT_EQ(read_file(paths[1]), std::string(two.parts[1].begin(), two.parts[1].end()));
  CompressedImage one = write_compressed(image, {.format = kCci});
  EXPECT_EQ(write_compressed_files(scratch.path("game"), one),
            std::vector<std::string>{scratch.path("game.cci")});

  // The index read back as written, then altered in place.
  std::vector<uint32_t> index = read_index(one.parts[0], kCci);
  // Four blocks and the end mark.
  ASSERT_EQ(index.size(), 5u);
  EXPECT_EQ(entry_position(index[1]), one.blocks[1].at);
  EXPECT_EQ(index[0] & kIndexCompressed, kIndexCompressed);
  index[2] = index[1];
  write_index(one.parts[0], kCci, index);
  EXPECT_EQ(read_index(one.parts[0], kCci), index);

  // The LZ4 data of a block replaced by data that gives 2049 bytes: framed all the same.
  Bytes long_block(2049, 7);
  // No format is given here, and the result is decoded as CSO. Block 2 is compressible, so it has
  // LZ4 data to replace.
  CompressedImage wrong = write_compressed(image, {.alter_lz4 = [&](uint64_t i, Bytes& lz4) {
    if (i == 2) lz4 = lz4_compress(long_block.data(), long_block.size());
  }});
  EXPECT_THROW(decode_cso(wrong.parts), std::runtime_error);

  EXPECT_THROW(write_compressed(Bytes(2047)), std::invalid_argument);
  // A limit of 52 leaves 8 bytes after header and index, and the first block needs more.
  EXPECT_THROW(write_compressed(image, {.split_at = kCsoLead}), std::invalid_argument);
}

}  // namespace
