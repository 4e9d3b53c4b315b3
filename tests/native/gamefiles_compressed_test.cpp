// Compressed disc images (CSO, CCI; whole and in two parts) read in place: the same bytes,
// judgement and unpacked files as the plain image, whatever blocks are stored or compressed
// and wherever the parts meet; and one message naming the file and the fault for damaged,
// truncated and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "compressed_image_writer.h"
#include "costly_images.h"
#include "gamefiles/block_image.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/extract.h"
#include "gamefiles/sniff.h"
#include "gamefiles_scratch.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty, so a missing file shows up as a difference in the
// bytes compared.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The supported default.xbe grown to five blocks, so that a part boundary can fall inside it.
Bytes big_xbe() {
  Bytes xbe = build_xbe(supported_xbe());
  // At 10340 bytes the file reaches into a sixth sector, so a split after its third one, as the
  // tests make, falls well inside it.
  xbe.resize(5 * 2048 + 100, 0x5A);
  return xbe;
}

// The sectors are the first ones of the two files. A sector and a compressed block are both 2048
// bytes, so the same numbers serve as block numbers in the index.
struct Plain {
  Bytes image;
  uint32_t xbe_sector = 0, media_sector = 0;
};

// Leaves plain.iso in the scratch folder, where the round trip unpacks it as its reference.
Plain plain_image(const Scratch& scratch) {
  const std::string path = scratch.path("plain.iso");
  XdvdfsLayout l = write_xdvdfs(
      path, dir_node("", {file_node("default.xbe", big_xbe()),
                          dir_node("Media", {pattern_file("intro.xmv", 300000),
                                             pattern_file("zeros.bin", 0),
                                             dir_node("Audio", {pattern_file("music.wma", 70001)})})}));
  Plain p{file_bytes(path), l.entries["default.xbe"].sector, l.entries["Media/intro.xmv"].sector};
  // The writer takes whole blocks only, so the copy in memory is filled up with zeros; 2049 bytes
  // would become 4096. The file on disk keeps its length.
  p.image.resize((p.image.size() + 2047) / 2048 * 2048, 0);
  return p;
}

// The first file's length that ends it right after block `last`.
uint64_t split_after(const Bytes& image, CompressedOptions o, uint64_t last) {
  // A trial write without a split shows where each block lands. The options must already hold the
  // final modes and LZ4 changes, since those decide the lengths, and split_at must still be 0.
  CompressedImage whole = write_compressed(image, o);
  const PlacedBlock& b = whole.blocks[last];
  // The padding belongs to the block's place: a length of 1001 counts as 1004, so the limit falls
  // where the next block would start.
  return b.at + ((b.length + 3) & ~3u);
}

// Joins verdict and message so that one comparison covers both: "0 " is an accepted image with no
// message, and a refusal reads "4 " and its text.
std::string judge(const std::string& path) {
  char message[640];
  int verdict = check_image_xbe(path.c_str(), message, sizeof message);
  return std::to_string(verdict) + " " + message;
}

// Walks the first tree only, so the reference goes first. A failed ASSERT leaves this function,
// not the test that called it.
void expect_same_tree(const fs::path& a, const fs::path& b) {
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    const fs::path other = b / fs::relative(e.path(), a);
    ASSERT_TRUE(fs::exists(other)) << other;
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(file_bytes(e.path().string()), file_bytes(other.string())) << other;
    }
  }
  // The plain image holds four files, one of them empty. The count keeps an empty reference folder
  // from passing as equal.
  EXPECT_GE(files, 4u);
}

// Even blocks compressed, odd ones stored, so neighbouring blocks change kind at every step.
BlockMode alternate(uint64_t i) { return i % 2 ? BlockMode::stored : BlockMode::compressed; }

}  // namespace

// Every layout the writers make reads back as the plain image: the judge's verdict from either
// part's name, reads of any length at any place (across blocks and parts), and the unpacked
// files.
TEST(CompressedImage, RoundTrips) {
  Scratch scratch("compressed_round");
  const Plain plain = plain_image(scratch);
  char error[512];
  // The plain image's own unpacked tree is what every layout below is compared with.
  ASSERT_EQ(extract_image(scratch.path("plain.iso").c_str(), scratch.path("plain").c_str(), nullptr,
                          nullptr, error, sizeof error), 0) << error;
  struct Case {
    const char* what;
    CompressedFormat format;
    std::function<BlockMode(uint64_t)> mode;
    int64_t split_block;  // the first file's last block; -1 whole
  };
  // Block numbers inside the two files: the third sector of default.xbe, and the 41st of
  // intro.xmv, whose 300000 bytes take 147 sectors.
  const uint64_t in_xbe = plain.xbe_sector + 2, in_media = plain.media_sector + 40;
  const Case cases[] = {
      {"cso", CompressedFormat::cso, {}, -1},
      {"cso stored", CompressedFormat::cso, [](uint64_t) { return BlockMode::stored; }, -1},
      {"cso compressed", CompressedFormat::cso, [](uint64_t) { return BlockMode::compressed; }, -1},
      {"cso two parts in default.xbe", CompressedFormat::cso, alternate, static_cast<int64_t>(in_xbe)},
      {"cso two parts in a media file", CompressedFormat::cso, {}, static_cast<int64_t>(in_media)},
      {"cci", CompressedFormat::cci, {}, -1},
      {"cci alternating", CompressedFormat::cci, alternate, -1},
      {"cci two parts in default.xbe", CompressedFormat::cci, alternate, static_cast<int64_t>(in_xbe)},
      {"cci two parts in a media file", CompressedFormat::cci, {}, static_cast<int64_t>(in_media)},
  };
  // A fixed seed, so a failing place and length come back on the next run.
  std::mt19937 random(25);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressedOptions o{c.format, c.mode, 0, {}};
    // Measured with the case's own mode, while split_at is still 0; the real write after it then
    // ends the first file at exactly that block.
    if (c.split_block >= 0) o.split_at = split_after(plain.image, o, static_cast<uint64_t>(c.split_block));
    CompressedImage written = write_compressed(plain.image, o);
    ASSERT_EQ(written.parts.size(), c.split_block >= 0 ? 2u : 1u);
    const std::vector<std::string> paths =
        write_compressed_files(scratch.path("game" + std::to_string(n++)), written);
    // Both names of a two-part image must do, as a player may pick either file.
    for (const std::string& path : paths) EXPECT_EQ(judge(path), "0 ");

    DiscImage image;
    // Opened by the last name and unpacked further down by the first, so with two parts both ways
    // of finding the other file are used.
    ASSERT_EQ(open_disc_image(paths.back().c_str(), &image, nullptr, error, sizeof error), 0) << error;
    ASSERT_NE(image.block, nullptr);
    // The source gives the size of the image it stands for, not of the compressed files.
    ASSERT_EQ(image.source.size, plain.image.size());
    for (int i = 0; i < 300; ++i) {
      const uint64_t at = random() % plain.image.size();
      // Every third read may be up to 1500000 bytes long, the others up to 5000, so long runs and
      // short reads inside a block or two are mixed on one open image.
      const size_t length = static_cast<size_t>(1 + random() % (i % 3 == 0 ? 1500000 : 5000));
      Bytes got(length);
      const int64_t r = image.source.read_at(&image.source, got.data(), length, at);
      // A read that runs over the end is cut short and is no error: 10 bytes before the end, a
      // request for 5000 gives 10.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length, plain.image.size() - at));
      ASSERT_EQ(r, static_cast<int64_t>(want)) << at << "+" << length;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(want),
                             plain.image.begin() + static_cast<long>(at))) << at << "+" << length;
    }
    close_disc_image(&image);

    const std::string out = scratch.path("out" + std::to_string(n));
    ASSERT_EQ(extract_image(paths.front().c_str(), out.c_str(), nullptr, nullptr, error, sizeof error), 0) << error;
    expect_same_tree(scratch.path("plain"), out);
    // Each case would otherwise leave a full unpacked tree behind until the scratch folder goes.
    fs::remove_all(out);
  }
}

// Damaged, truncated and hostile files: the verdict and the one message the judge gives, and
// the unpack's refusal, all naming the file and what is wrong.
TEST(CompressedImage, DamagedAndHostileFiles) {
  // Each case goes through the same steps: set options, write in memory, alter the bytes, write
  // the files, alter those, then judge and unpack by one name. A case fills in just the steps it
  // needs.
  Scratch scratch("compressed_damaged");
  const Plain plain = plain_image(scratch);
  const uint64_t xbe = plain.xbe_sector;
  const uint64_t media = plain.media_sector + 3;  // read by the unpack only
  // The offset of a block's entry in the first file. The index is found through the format, as CSO
  // keeps it after the header and CCI at the end.
  auto entry_at = [](CompressedImage& c, uint64_t block) {
    return index_offset(c.parts[0], c.format) + 4 * block;
  };
  // Block `block` placed `by` 4-byte units after the start of the block before it.
  auto place_after_previous = [&](CompressedImage& c, uint64_t block, uint32_t by) {
    // Positions are in units of 4 bytes, and the flag of the earlier block has to be masked off
    // before adding to it.
    const uint32_t before = static_cast<uint32_t>(get_le(c.parts[0], entry_at(c, block - 1), 4));
    const uint32_t entry = static_cast<uint32_t>(get_le(c.parts[0], entry_at(c, block), 4));
    // The block keeps its own compressed flag. A step of -1 as uint32_t wraps, so 100 becomes 99
    // and the index runs backwards; a step of 511 leaves 2044 bytes, 4 short of a stored block.
    put_le(c.parts[0], entry_at(c, block), ((before & ~kIndexCompressed) + by) | (entry & kIndexCompressed), 4);
  };
  struct Case {
    const char* what;
    CompressedFormat format;
    // The first file's last block, or -1 for an image in one file.
    int64_t split_block;
    std::function<void(CompressedOptions&)> options;
    // Changes the finished bytes before they reach the disk. An entry of 0x7FFFFFF0, for one, puts
    // a block 8589934528 bytes into the file.
    std::function<void(CompressedImage&)> damage;
    // Changes the written files themselves, for faults that no bytes in memory can show: a part
    // removed or cut short.
    std::function<void(const std::vector<std::string>&)> on_disk;
    const char* open;        // the file name opened: "game.cso", "game.2.cci", ...
    // Null when the judge must pass because the fault lies in a media file, which it does not
    // read. The text here follows the common opening words below, and so starts in lower case.
    const char* judged;      // check_image_xbe's message
    const char* unpacked;    // extract_image's message when the judge passes ("" otherwise)
  };
  const std::string cannot = "That disc image cannot be read: ";
  const Case cases[] = {
      {"an index entry past the end", CompressedFormat::cso, -1, {},
       [&](CompressedImage& c) { put_le(c.parts[0], entry_at(c, xbe + 1), 0x7FFFFFF0, 4); },
       {}, "game.cso",
       "block {x}'s data lies past the end of game.cso (damaged or incomplete image?).", ""},
      {"an index that goes backwards", CompressedFormat::cso, -1, {},
       [&](CompressedImage& c) { place_after_previous(c, xbe + 1, static_cast<uint32_t>(-1)); }, {}, "game.cso",
       "the block index of game.cso goes backwards at block {x+1} (damaged image?).", ""},
      {"a CCI index that goes backwards in a media file", CompressedFormat::cci, -1, {},
       [&](CompressedImage& c) { place_after_previous(c, media + 1, static_cast<uint32_t>(-1)); }, {}, "game.cci", nullptr,
       "The block index of game.cci goes backwards at block {m+1} (damaged image?)."},
      {"a stored length larger than a block", CompressedFormat::cso, -1,
       [](CompressedOptions& o) { o.mode = [](uint64_t) { return BlockMode::compressed; }; },
       [&](CompressedImage& c) { put_le(c.parts[0], c.blocks[xbe].at, 3000, 4); }, {}, "game.cso",
       "block {x} in game.cso has a stored length of 3000 bytes, larger than a block's (damaged image?).", ""},
      {"a stored block in a place too small for it", CompressedFormat::cso, -1,
       [](CompressedOptions& o) { o.mode = [](uint64_t) { return BlockMode::stored; }; },
       [&](CompressedImage& c) { place_after_previous(c, xbe + 1, 511); }, {}, "game.cso",
       "block {x} in game.cso is longer than its place in the file (damaged image?).", ""},
      {"a block that decompresses to more", CompressedFormat::cso, -1,
       [&](CompressedOptions& o) {
         // Every block is compressed, so the chosen one surely has LZ4 data to replace.
         o.mode = [](uint64_t) { return BlockMode::compressed; };
         o.alter_lz4 = [&](uint64_t i, Bytes& lz4) {
           // Sound LZ4 data that gives one byte too many. The temporary vector lives until the end
           // of the statement, so its pointer is good for the call.
           if (i == xbe) lz4 = lz4_compress(Bytes(2049, 7).data(), 2049);
         };
       },
       {}, {}, "game.cso", "block {x} in game.cso does not decompress to 2048 bytes (damaged image?).", ""},
      {"a block that decompresses to fewer", CompressedFormat::cci, -1,
       [&](CompressedOptions& o) {
         o.mode = [](uint64_t) { return BlockMode::compressed; };
         o.alter_lz4 = [&](uint64_t i, Bytes& lz4) {
           // One byte too few, and in a media block: the judge passes the image and only the
           // unpack meets it.
           if (i == media) lz4 = lz4_compress(Bytes(2047, 7).data(), 2047);
         };
       },
       {}, {}, "game.cci", nullptr, "Block {m} in game.cci does not decompress to 2048 bytes (damaged image?)."},
      {"an image size of 2^63", CompressedFormat::cso, -1, {},
       [](CompressedImage& c) { put_le(c.parts[0], kCsoImageSizeAt, uint64_t{1} << 63, 8); }, {}, "game.cso",
       "the header of game.cso gives an image size of 9223372036854775808 bytes, which no Xbox disc "
       "has (damaged image?).", ""},
      {"a CCI second part of 2^63 bytes", CompressedFormat::cci, static_cast<int64_t>(xbe + 2), {},
       [](CompressedImage& c) { put_le(c.parts[1], kCciImageSizeAt, uint64_t{1} << 63, 8); }, {},
       "game.1.cci",
       "the header of game.2.cci gives an image size of 9223372036854775808 bytes, which no Xbox "
       "disc has (damaged image?).", ""},
      {"the second part missing", CompressedFormat::cci, static_cast<int64_t>(xbe + 2), {}, {},
       [](const std::vector<std::string>& p) { fs::remove(p[1]); }, "game.1.cci",
       "could not open game.2.cci, the second part of this disc image: No such file or directory", ""},
      {"the first part missing", CompressedFormat::cso, static_cast<int64_t>(xbe + 2), {}, {},
       [](const std::vector<std::string>& p) { fs::remove(p[0]); }, "game.2.cso",
       "could not open game.1.cso, the first part of this disc image: No such file or directory", ""},
      {"the second CSO part shorter", CompressedFormat::cso, static_cast<int64_t>(xbe + 2), {}, {},
       [](const std::vector<std::string>& p) { fs::resize_file(p[1], fs::file_size(p[1]) - 100); },
       "game.1.cso",
       "the file game.2.cso is shorter than its block index says (a download or copy that did not "
       "finish?).", ""},
      {"the second CCI part shorter", CompressedFormat::cci, static_cast<int64_t>(xbe + 2), {}, {},
       [](const std::vector<std::string>& p) { fs::resize_file(p[1], fs::file_size(p[1]) - 100); },
       "game.2.cci",
       "the block index of game.2.cci lies past the end of the file (a download or copy that did "
       "not finish?).", ""},
      {"a damaged header", CompressedFormat::cci, -1, {},
       [](CompressedImage& c) { c.parts[0][kCciShiftAt] = 3; }, {}, "game.cci",
       "the header of game.cci is damaged (damaged image?).", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressedOptions o{c.format, {}, 0, {}};
    // Before the split is measured, as forced modes and replaced LZ4 data change the block
    // lengths.
    if (c.options) c.options(o);
    if (c.split_block >= 0) o.split_at = split_after(plain.image, o, static_cast<uint64_t>(c.split_block));
    CompressedImage written = write_compressed(plain.image, o);
    if (c.damage) c.damage(written);
    // A folder for each case, so that the files can all be called "game" and the messages name the
    // same file.
    const std::string folder = scratch.path("case" + std::to_string(n++));
    fs::create_directories(folder);
    const std::vector<std::string> paths = write_compressed_files(folder + "/game", written);
    if (c.on_disk) c.on_disk(paths);
    const std::string path = folder + "/" + c.open;
    // Puts the real block numbers into a message, once for each key. "{x}" does not match inside
    // "{x+1}" because of the closing brace, so the order of the keys does not matter.
    auto fill = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, uint64_t>{"{x}", xbe}, {"{x+1}", xbe + 1},
                                {"{m}", media}, {"{m+1}", media + 1}})
        if (size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
      return text;
    };
    if (c.judged != nullptr) EXPECT_EQ(judge(path), "4 " + cannot + fill(c.judged));
    else EXPECT_EQ(judge(path), "0 ");
    char error[512];
    const std::string out = folder + "/out";
    // The unpack refuses every case, also those the judge has passed; only for these is its own
    // message compared, which starts with a capital letter.
    EXPECT_EQ(extract_image(path.c_str(), out.c_str(), nullptr, nullptr, error, sizeof error), -1);
    if (c.unpacked[0] != '\0') {
      EXPECT_EQ(error, fill(c.unpacked));
    }
  }
}

// Other programs' files with these magics keep the message of a compressed image TOLV-PC does
// not read; so do ours of another version or block size.
TEST(CompressedImage, OtherKindsAreNamed) {
  Scratch scratch("compressed_kinds");
  const Plain plain = plain_image(scratch);
  const std::string not_read =
      "4 That file is a compressed Xbox disc image (%s), which TOLV-PC cannot read: turn it back "
      "into a plain .iso first, or pick the folder of the game's extracted files.";
  // One header field overwritten: `value` in `width` bytes at offset `at`, in an otherwise sound
  // image.
  struct Case {
    CompressedFormat format;
    size_t at;
    uint64_t value;
    int width;
    const char* kind;
  };
  const Case cases[] = {
      {CompressedFormat::cso, kCsoVersionAt, 1, 1, "CSO"},
      {CompressedFormat::cso, kCsoBlockSizeAt, 4096, 4, "CSO"},
      {CompressedFormat::cci, kCciVersionAt, 2, 1, "CCI"},
      {CompressedFormat::cci, kCciBlockSizeAt, 0x800000, 4, "CCI"},
  };
  int n = 0;
  for (const Case& c : cases) {
    CompressedImage written = write_compressed(plain.image, {c.format, {}, 0, {}});
    put_le(written.parts[0], c.at, c.value, c.width);
    const std::string path = write_compressed_files(scratch.path("k" + std::to_string(n++)), written)[0];
    std::string want = not_read;
    // Replaces the two characters of %s with the format's name.
    want.replace(want.find("%s"), 2, c.kind);
    EXPECT_EQ(judge(path), want) << path;
    // Such a file is named in the message but does not count as a disc image.
    EXPECT_FALSE(is_disc_image(path.c_str()));
  }
  // A sound compressed image of something else is no Xbox disc image, by its contents.
  CompressedImage other = write_compressed(Bytes(40 * 2048, 1), {CompressedFormat::cso, {}, 0, {}});
  // Forty blocks reach past sector 32, where XDVDFS keeps its volume descriptor, so the refusal
  // comes from the contents and not from a file that is too short.
  const std::string path = write_compressed_files(scratch.path("other"), other)[0];
  EXPECT_EQ(judge(path), "4 That file is not an Xbox disc image. Pick an image of the game's disc (an "
                         ".iso), or the folder its files were extracted into.");
}

// Which part a name says it is, and its other part's name.
TEST(CompressedImage, PartNames) {
  // Part 0 is a name that belongs to no pair: no number, a number other than 1 or 2, no dot before
  // it, or another extension. Upper case in the extension is accepted and kept in the other name.
  struct Case {
    const char* path;
    int part;
    const char* other;
  };
  const Case cases[] = {
      {"/d/Game.1.cso", 1, "/d/Game.2.cso"}, {"C:\\g\\Game.2.CCI", 2, "C:\\g\\Game.1.CCI"},
      {"Game.cso", 0, ""},   {"Game.3.cso", 0, ""}, {".1.cso", 1, ".2.cso"},
      {"Game.1.iso", 0, ""}, {"Game1.cso", 0, ""},  {"x.2.cci", 2, "x.1.cci"},
  };
  for (const Case& c : cases) {
    char other[64];
    EXPECT_EQ(image_part_of(c.path, other, sizeof other), c.part) << c.path;
    // The buffer starts uninitialised, so for part 0 this also shows that an empty string is
    // written and the buffer not left alone.
    EXPECT_STREQ(other, c.other) << c.path;
  }
}

// Long reads in a row are served by the read-ahead; a damaged block it decodes ahead of a
// read is only the reader's fault when a read reaches it.
TEST(CompressedImage, ReadAheadMeetsADamagedBlockOnlyWhenReadThere) {
  Scratch scratch("compressed_ahead");
  const Plain plain = plain_image(scratch);
  const uint64_t damaged = plain.media_sector + 120;  // inside intro.xmv, 120 blocks in
  CompressedOptions o{CompressedFormat::cso, [](uint64_t) { return BlockMode::compressed; }, 0, {}};
  // Sound LZ4 data one byte short of a block, so the fault shows only when the block is
  // decompressed and not when the image is opened.
  o.alter_lz4 = [&](uint64_t i, Bytes& lz4) {
    if (i == damaged) lz4 = lz4_compress(Bytes(2047, 7).data(), 2047);
  };
  const std::string path = write_compressed_files(scratch.path("game"), write_compressed(plain.image, o)).front();
  char error[512];
  DiscImage image;
  ASSERT_EQ(open_disc_image(path.c_str(), &image, nullptr, error, sizeof error), 0) << error;
  // Reads of 65 blocks from the start up to the damaged one, each asking for the blocks after it.
  const uint64_t step = 64 * 2048 + 7;
  // At least three reads in a row have to fit before the damaged block, or the loop would show
  // little of reading ahead.
  ASSERT_GE(damaged * 2048, 3 * step);
  uint64_t at = 0;
  // The last read here ends at or before the damaged block's first byte, so every one must succeed
  // in full. After the loop, `at` is within one step of that byte, and the next read is bound to
  // include it.
  for (; at + step <= damaged * 2048; at += step) {
    Bytes got(step);
    ASSERT_EQ(image.source.read_at(&image.source, got.data(), step, at), static_cast<int64_t>(step)) << at;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), plain.image.begin() + static_cast<long>(at))) << at;
  }
  const char* text = nullptr;
  // Nothing may be reported yet, even if the blocks ahead have been decoded and the damaged one
  // among them.
  EXPECT_EQ(image.source.failure(&image.source, &text), kImageFine);
  Bytes got(step);
  // The read fails as a whole with -1; the sound bytes before the damaged block are not returned
  // as a short read. Only now do the failure kind and its message appear.
  EXPECT_EQ(image.source.read_at(&image.source, got.data(), step, at), -1);
  EXPECT_EQ(image.source.failure(&image.source, &text), kImageDamaged);
  EXPECT_STREQ(text, ("Block " + std::to_string(damaged) +
                      " in game.cso does not decompress to 2048 bytes (damaged image?).").c_str());
  close_disc_image(&image);
}

// A compressed image gets the same bound as a plain one, measured against the image it stands
// for: 300 names for one 1 MiB extent in a CSO of a few KiB, and in a CCI in two parts, are
// refused before anything is written.
TEST(CompressedImage, SharedExtentsAreRefusedLikeAPlainImage) {
  Scratch scratch("compressed_shared");
  const std::string plain = scratch.path("shared.iso");
  // Unpacked, 300 files of 1048576 bytes would be 300 MiB, from an image that stores that 1 MiB
  // once.
  write_shared_extent(plain, 300, 1 << 20, {file_node("default.xbe", big_xbe())});
  Bytes image = file_bytes(plain);
  image.resize((image.size() + 2047) / 2048 * 2048, 0);
  const struct {
    const char* what;
    CompressedOptions options;
  } cases[] = {
      {"cso", {CompressedFormat::cso, {}, 0, {}}},
      {"cci in two parts", {CompressedFormat::cci, {}, 4096, {}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> paths =
        write_compressed_files(scratch.path("shared" + std::to_string(n)), write_compressed(image, c.options));
    const std::string out = scratch.path("out" + std::to_string(n++));
    char error[512];
    EXPECT_EQ(extract_image(paths.front().c_str(), out.c_str(), nullptr, nullptr, error, sizeof error), -1);
    EXPECT_STREQ(error, "The disc image's files overlap one another (damaged image?).");
    EXPECT_FALSE(fs::exists(out));
  }
}
