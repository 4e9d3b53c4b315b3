// The disc image reader and the sniffing of picked files, on images our writer makes
// (sound, damaged and hostile) and on one an outside tool made.
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/fs.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/extract.h"
#include "gamefiles/game_check.h"
#include "gamefiles/sniff.h"
#include "gamefiles/xbe_reference.h"
#include "gamefiles_scratch.h"
#include "gamefiles_sha256.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

using namespace fixtures;

namespace {

// Built once and shared: the trees below carry these bytes, and the reading tests compare what
// comes back, and its full size, with them.
const std::vector<uint8_t> kXbe = build_xbe(supported_xbe());

// The name is a parameter so that a case can change its capitals and nothing else.
TreeNode game_tree(const std::string& xbe_name = "default.xbe") {
  return dir_node("", {file_node(xbe_name, kXbe),
                       dir_node("Media", {file_node("a.txt", "alpha"), pattern_file("b.bin", 5000)}),
                       file_node("readme.txt", "hello"), file_node("zeta", "z")});
}

struct ReadResult {
  int result;
  std::string error;
  std::vector<uint8_t> bytes;
  uint64_t full_size;
};

// Runs one read and keeps what it reported. A capacity of 0 passes a null buffer, which asks for
// the size alone; bytes is then cut to the count the reader gave, so bytes.size() is that count
// and not the room offered.
ReadResult read_file(const std::string& image, const char* name, size_t capacity = 16384) {
  ReadResult r;
  r.bytes.resize(capacity);
  char error[256];
  // Both counts start at 99 so that a reader that leaves them alone is noticed: a failed read has
  // to report 0, and a leftover 99 would show as 99 bytes.
  size_t got = 99;
  r.full_size = 99;
  r.result = read_image_file(image.c_str(), name, capacity ? r.bytes.data() : nullptr, capacity,
                             &got, &r.full_size, error, sizeof error);
  r.error = error;
  r.bytes.resize(got);
  return r;
}

// A top folder whose table is given raw: descriptor at base 0, table at sector 33.
void write_raw_root(const std::string& path, const std::vector<uint8_t>& table,
                    uint32_t root_size) {
  // The table starts at 33 * 2048 = 0x10800, the first byte after the descriptor. root_size is
  // what the descriptor claims and may be less than the bytes written: the "entry past its table"
  // case writes 2048 but claims 10, too few for the 14 bytes that come before a name.
  write_descriptor(path, 0, 33, root_size);
  write_at(path, 33 * 2048, table);
}

// The messages are compared letter by letter. This one also steers the table test: a case that
// expects it must fail is_disc_image and give kImageNotXbox, while the other messages stand for a
// damaged Xbox image.
const char kNotImage[] = "That file is not an Xbox disc image.";
const char kDoesNotEnd[] = "The disc image's directory does not end (damaged image?).";
const char kMalformed[] = "The disc image's directory is malformed.";
const char kEntryOutside[] = "A directory entry lies outside its directory (damaged image?).";
const char kNamePast[] = "A file name runs past its directory (damaged image?).";
const char kTopOutside[] =
    "The disc image's top folder lies outside it (damaged or incomplete image?).";
const char kShorter[] =
    "The disc image is shorter than its own directory says (a download that did not finish?).";

// A chain of `count` entries, each the left child of the one before; the last is named
// "default.xbe", all others "dNNNN".
std::vector<uint8_t> left_chain(int count) {
  // The names are out of order on purpose of the walk: "default.xbe" sorts after "d0000" yet hangs
  // to its left, so a reader that chose its way by comparing names would miss it. The table test
  // uses 1025 entries, which is 1024 left links and still read, and 1026, which is refused.
  std::vector<std::pair<uint32_t, RawEntry>> entries;
  const uint32_t step = 28;  // 14 + 11 name bytes, rounded to 4
  for (int i = 0; i < count; ++i) {
    RawEntry e;
    char name[16];
    snprintf(name, sizeof name, "d%04d", i);
    e.name = i + 1 == count ? "default.xbe" : name;
    // Links count in units of 4 bytes, so entry 0 points to 28 / 4 = 7. Zero means no child, which
    // ends the chain. The largest link used here is 1025 * 7 = 7175, well inside 16 bits.
    e.left = i + 1 == count ? 0 : static_cast<uint16_t>((i + 1) * step / 4);
    // Sector 40 begins at byte 81920, and a table of 1025 entries runs from 67584 to 96284, so
    // these four bytes lie inside the table itself. The file is therefore within the image without
    // any data being written for it.
    e.sector = 40, e.size = 4;
    entries.push_back({i * step, e});
  }
  return encode_table(entries, count * step);
}

}  // namespace

// make writes the image at the path it is given. A result of 0 means found, 1 means a sound image
// without that file, and -1 a failure with a message.
struct ReaderCase {
  const char* what;
  std::function<void(const std::string&)> make;
  int result;
  std::string error;  // exact, or empty for success / not there
};

// Each image is read twice, by path and through an opened source, and both ways must agree on
// result and message.
TEST(ReadImageFile, Table) {
  Scratch scratch("reader");
  const ReaderCase cases[] = {
      {"game partition alone", [](auto& p) { write_xdvdfs(p, game_tree()); }, 0, ""},
      {"whole disc at 0x18300000",
       [](auto& p) { write_xdvdfs(p, game_tree(), {.base = kWholeDiscBase}); }, 0, ""},
      {"whole disc at 0xFD90000",
       [](auto& p) { write_xdvdfs(p, game_tree(), {.base = kWholeDiscBase2}); }, 0, ""},
      {"whole disc at 0x2080000",
       [](auto& p) { write_xdvdfs(p, game_tree(), {.base = kWholeDiscBase3}); }, 0, ""},
      {"DEFAULT.XBE in capitals", [](auto& p) { write_xdvdfs(p, game_tree("DEFAULT.XBE")); }, 0, ""},
      {"second magic spoiled",
       [](auto& p) { write_xdvdfs(p, game_tree(), {.second_magic = false}); }, -1, kNotImage},
      {"0x107FF bytes: the descriptor is not whole",
       [](auto& p) {
         // The descriptor ends at 0x10800, so this length drops its last byte. The next case keeps
         // that byte and is accepted as an image with nothing in it.
         write_descriptor(p, 0, 0, 0);
         std::filesystem::resize_file(p, 0x107FF);
       },
       -1, kNotImage},
      {"0x10800 bytes with an empty top folder", [](auto& p) { write_descriptor(p, 0, 0, 0); },
       1, ""},
      {"empty top folder", [](auto& p) { write_xdvdfs(p, dir_node("", {})); }, 1, ""},
      {"no default.xbe", [](auto& p) { write_xdvdfs(p, dir_node("", {file_node("x", "y")})); }, 1, ""},
      {"default.xbe is a folder",
       [](auto& p) { write_xdvdfs(p, dir_node("", {dir_node("default.xbe", {file_node("x", "y")})})); },
       1, ""},
      {"an empty table of 0xFF", [](auto& p) { write_raw_root(p, encode_table({}, 2048), 2048); },
       1, ""},
      {"right pointer back to an earlier entry",
       [](auto& p) {
         // Right 4 is offset 16 and right 8 is offset 32, so the walk goes aa, bb, cc and then to
         // bb again. A loop made of right links alone gets the "does not end" message.
         std::vector<std::pair<uint32_t, RawEntry>> e = {{0, RawEntry{.right = 4, .name = "aa"}},
                                                         {16, RawEntry{.right = 8, .name = "bb"}},
                                                         {32, RawEntry{.right = 4, .name = "cc"}}};
         write_raw_root(p, encode_table(e, 2048), 2048);
       },
       -1, kDoesNotEnd},
      // A loop through a left link is the depth case: it would nest without end.
      {"left child that is the entry itself",
       [](auto& p) {
         // From aa, right 4 leads to bb at offset 16, whose left 4 is offset 16 again.
         std::vector<std::pair<uint32_t, RawEntry>> e = {{0, RawEntry{.right = 4, .name = "aa"}},
                                                         {16, RawEntry{.left = 4, .name = "bb"}}};
         write_raw_root(p, encode_table(e, 2048), 2048);
       },
       -1, kMalformed},
      {"left child whose right pointer leads back to its parent",
       [](auto& p) {
         // Here the loop takes two steps: bb goes left to cc at offset 32, and cc goes right to
         // offset 16, which is bb. One left link in the loop is enough for the "malformed"
         // message.
         std::vector<std::pair<uint32_t, RawEntry>> e = {{0, RawEntry{.right = 4, .name = "aa"}},
                                                         {16, RawEntry{.left = 8, .name = "bb"}},
                                                         {32, RawEntry{.right = 4, .name = "cc"}}};
         write_raw_root(p, encode_table(e, 2048), 2048);
       },
       -1, kMalformed},
      {"left chain 1025 deep, name at the bottom",
       [](auto& p) { write_raw_root(p, left_chain(1025), 1025 * 28); }, 0, ""},
      {"left chain 1026 deep",
       [](auto& p) { write_raw_root(p, left_chain(1026), 1026 * 28); }, -1, kMalformed},
      {"entry past its table",
       [](auto& p) { write_raw_root(p, encode_table({{0, RawEntry{.name = "abc"}}}, 2048), 10); },
       -1, kEntryOutside},
      {"name past its table",
       [](auto& p) {
         // The name really has 3 letters but claims 40, and 14 + 40 = 54 runs past the 32 bytes
         // the folder is said to have. The 14 bytes before the name do fit, so it is the name that
         // is refused.
         write_raw_root(p, encode_table({{0, RawEntry{.name = "abc", .name_length = 40}}}, 2048), 32);
       },
       -1, kNamePast},
      {"top folder beyond the end", [](auto& p) { write_descriptor(p, 0, 1000000, 2048); }, -1,
       kTopOutside},
      {"top folder above 16 MiB",
       [](auto& p) {
         // One byte above 16 MiB. The file is stretched to 48 MiB so that such a table would fit
         // in it; otherwise the end of the file would cause the same message and the size limit
         // would go untested.
         write_descriptor(p, 0, 33, 0x1000001);
         std::filesystem::resize_file(p, 0x3000000);
       },
       -1, kTopOutside},
      {"top folder at the largest sector: no wrap",
       [](auto& p) { write_descriptor(p, 0, 0xFFFFFFFF, 0xFFFFFFFF); }, -1, kTopOutside},
      {"default.xbe past the end of a truncated image",
       [](auto& p) {
         // The cut leaves 100 bytes of default.xbe, so the directory is still whole and its entry
         // promises more than there is. The sector is widened before it is multiplied, since the
         // product could outgrow 32 bits.
         XdvdfsLayout l = write_xdvdfs(p, game_tree());
         std::filesystem::resize_file(p, uint64_t{l.entries["default.xbe"].sector} * 2048 + 100);
       },
       -1, kShorter},
      {"a file sector that would wrap",
       [](auto& p) {
         // This sector starts at 0xFFFFFFFF * 2048 = 0x7FFFFFFF800, which needs 43 bits. Offset
         // and end have to be worked out in 64 bits, or a wrapped value could land inside the
         // image.
         RawEntry e{.sector = 0xFFFFFFFF, .size = 0xFFFFFFFF, .name = "default.xbe"};
         write_raw_root(p, encode_table({{0, e}}, 2048), 2048);
       },
       -1, kShorter},
  };
  // Files are numbered rather than named after the case, because some labels hold a colon, which
  // Windows does not allow in a file name.
  int n = 0;
  for (const ReaderCase& c : cases) {
    const std::string path = scratch.path("case" + std::to_string(n++) + ".iso");
    c.make(path);
    ReadResult r = read_file(path, "default.xbe");
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // This covers "not there" as well as failure: both must have set the counts to 0 over the 99s
    // that read_file put in.
    if (c.result != 0) {
      EXPECT_EQ(r.bytes.size(), 0u) << c.what;
      EXPECT_EQ(r.full_size, 0u) << c.what;
      // A damaged directory or a missing default.xbe still leaves an Xbox disc image. c.error is a
      // std::string, so this compares the text and not two pointers.
      EXPECT_EQ(is_disc_image(path.c_str()), c.error != kNotImage) << c.what;
    }
    // The same through an image opened once, with the kind of failure beside the message.
    DiscImage image;
    // Opening succeeds even for the cases that are no Xbox image: the contents are judged by the
    // read that follows. The null arguments show that fault and message may be left out.
    ASSERT_EQ(open_disc_image(path.c_str(), &image, nullptr, nullptr, 0), 0) << c.what;
    // Starts as a kind that no case expects, so the reader must set it on success too. The error
    // buffer is likewise left unfilled, and the comparison below needs an empty text in it when
    // nothing failed.
    ImageFault fault = kImageCancelled;
    char error[256];
    EXPECT_EQ(read_disc_image_file(&image.source, "default.xbe", nullptr, 0, nullptr, nullptr,
                                   &fault, error, sizeof error), c.result) << c.what;
    close_disc_image(&image);
    EXPECT_EQ(error, c.error) << c.what;
    // An empty expected error covers results 0 and 1, so a file that is not there counts as fine
    // and not as damage.
    EXPECT_EQ(fault, c.error.empty() ? kImageFine : c.error == kNotImage ? kImageNotXbox : kImageDamaged)
        << c.what;
  }
}

// A source whose reads fail from a given offset on.
struct FailingSource {
  ImageSource inner;
  uint64_t fail_from;
};

// Has the shape of ImageSource::read_at, so it can be put in front of a real source. A read that
// ends exactly at fail_from goes through; one that crosses it fails whole and is not shortened.
int64_t read_or_fail(const ImageSource* source, void* buffer, size_t count, uint64_t offset) {
  auto* f = static_cast<FailingSource*>(source->context);
  if (offset + count > f->fail_from) {
    // The reader's message ends with the system's words for errno, so the test needs a known value
    // here.
    errno = EIO;
    return -1;
  }
  // Passes the inner source and not the one received, whose context is this FailingSource and
  // would be misread by the inner function.
  return f->inner.read_at(&f->inner, buffer, count, offset);
}

// A walk reaches each entry of a table once: a second visit is a loop, caught at once rather
// than after the operation's 200,000 entries (which a 12 KiB image could otherwise cost three
// times per check). The limit still counts across the walks of one operation.
TEST(ReadImageFile, WalksReachEachEntryOnce) {
  char error[256];
  static DiscImageContext ctx;  // 8 KiB of visits: off the stack
  // The context keeps this buffer: visit_dir_entry takes no buffer of its own, yet its message is
  // looked for here.
  start_operation(&ctx, nullptr, error, sizeof error);
  start_table_walk(&ctx);
  EXPECT_TRUE(visit_dir_entry(&ctx, 0));
  EXPECT_TRUE(visit_dir_entry(&ctx, 4));
  // The furthest offset a 16-bit link can name, 65535 * 4 = 262140, must have its own place among
  // the visits.
  EXPECT_TRUE(visit_dir_entry(&ctx, 0xFFFFu * 4));
  EXPECT_FALSE(visit_dir_entry(&ctx, 4));
  EXPECT_STREQ(error, kDoesNotEnd);
  EXPECT_EQ(ctx.fault, kImageDamaged);

  // A new operation starts the count from zero again, so the three visits above do not take away
  // from the limit measured next.
  start_operation(&ctx, nullptr, error, sizeof error);
  uint32_t reached = 0;
  for (int walk = 0; walk < 4; ++walk) {
    start_table_walk(&ctx);
    // No walk repeats a slot, so nothing but the limit on the whole operation can stop this. Three
    // full walks reach 3 * 65536 = 196,608 entries and the fourth is stopped after 3,392 more,
    // which makes 200,000.
    for (uint32_t slot = 0; slot < 65536 && visit_dir_entry(&ctx, slot * 4); ++slot) ++reached;
  }
  EXPECT_EQ(reached, kMaxEntriesExamined);
  EXPECT_STREQ(error, kDoesNotEnd);
}

TEST(ReadImageFile, ReadErrorsAreToldApartFromDamage) {
  Scratch scratch("reader_kinds");
  const std::string path = scratch.path("game.iso");
  write_xdvdfs(path, game_tree());
  DiscImage image;
  ASSERT_EQ(open_disc_image(path.c_str(), &image, nullptr, nullptr, 0), 0);
  FailingSource failing{image.source, 0x10800};  // the descriptor reads, nothing after it
  // Keeps the size of the real image, so that checks against the end of the image pass and the
  // failing read is what the reader meets.
  ImageSource source{read_or_fail, &failing, image.source.size};
  ImageFault fault = kImageFine;
  char error[256];
  EXPECT_EQ(read_disc_image_file(&source, "default.xbe", nullptr, 0, nullptr, nullptr, &fault,
                                 error, sizeof error), -1);
  EXPECT_EQ(fault, kImageReadError);
  EXPECT_EQ(std::string(error), std::string("Could not read the disc image: ") + strerror(EIO));
  // Closed after the last read, since the failing source still reads through this image.
  close_disc_image(&image);

  // A file that cannot be opened counts as a read error too, not as damage or as a wrong kind of
  // file.
  EXPECT_EQ(open_disc_image(scratch.path("none.iso").c_str(), &image, &fault, error, sizeof error), -1);
  EXPECT_EQ(fault, kImageReadError);
  EXPECT_EQ(std::string(error), std::string("Could not open the file: ") + strerror(ENOENT));
}

TEST(ReadImageFile, ContentsCapacityAndTreeShape) {
  Scratch scratch("reader_contents");
  const std::string path = scratch.path("game.iso");
  std::vector<TreeNode> many;
  // File number i holds i + 1 copies of one letter, so its length alone tells it from the others:
  // File0 is "a", and File26 is 27 times "a".
  for (int i = 0; i < 40; ++i) many.push_back(file_node("File" + std::to_string(i), std::string(i + 1, 'a' + i % 26)));
  many.push_back(file_node("default.xbe", kXbe));
  write_xdvdfs(path, dir_node("", many));

  ReadResult r = read_file(path, "default.xbe");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes, kXbe);
  EXPECT_EQ(r.full_size, kXbe.size());
  // Every name is found, wherever it sits in the tree (both children are used).
  for (int i = 0; i < 40; ++i) {
    // Asked for in small letters though stored as "File", so the match must ignore case. It must
    // also compare whole names: "file1" is the beginning of "file10", and their sizes, 2 and 11,
    // would give a mix-up away.
    std::string name = "file" + std::to_string(i);
    ReadResult f = read_file(path, name.c_str(), 100);
    ASSERT_EQ(f.result, 0) << name;
    EXPECT_EQ(f.bytes, std::vector<uint8_t>(i + 1, 'a' + i % 26)) << name;
  }
  // Too little room is not a failure: the first 10 bytes arrive, and full_size still tells how
  // large the file is.
  ReadResult small = read_file(path, "default.xbe", 10);
  EXPECT_EQ(small.result, 0);
  EXPECT_EQ(small.bytes, std::vector<uint8_t>(kXbe.begin(), kXbe.begin() + 10));
  EXPECT_EQ(small.full_size, kXbe.size());
  ReadResult size_only = read_file(path, "default.xbe", 0);
  EXPECT_EQ(size_only.result, 0);
  EXPECT_EQ(size_only.full_size, kXbe.size());
  // File4 has 4 + 1 = 5 bytes; room for more does not change the size reported.
  EXPECT_EQ(read_file(path, "file4", 16384).full_size, 5u);
}

TEST(ReadImageFile, TruncatedImageStillReadsWhatLiesBeforeTheCut) {
  Scratch scratch("reader_cut");
  const std::string path = scratch.path("cut.iso");
  XdvdfsLayout l = write_xdvdfs(path, dir_node("", {file_node("a", "first file"),
                                                    pattern_file("z", 100000)}));
  // Keeps the first 4096 of the 100000 bytes of "z". The size of a file is held against the image
  // when that file is read, so "a" is still found and "z" is refused.
  std::filesystem::resize_file(path, uint64_t{l.entries["z"].sector} * 2048 + 4096);
  EXPECT_EQ(read_file(path, "a").result, 0);
  EXPECT_EQ(read_file(path, "z").error, kShorter);
}

TEST(ReadImageFile, WholeDiscBaseOrderAndOpenFailure) {
  Scratch scratch("reader_bases");
  const std::string path = scratch.path("two.iso");
  write_xdvdfs(path, dir_node("", {file_node("default.xbe", "third layout")}), {.base = kWholeDiscBase3});
  // truncate is off so that the volume written just before stays in the file. Both are then sound,
  // and the one at 0x18300000 must win although the other, at 0x2080000, lies earlier: the order
  // in which the places are tried decides, not their position.
  write_xdvdfs(path, dir_node("", {file_node("default.xbe", "usual layout")}),
               {.base = kWholeDiscBase, .truncate = false});
  ReadResult r = read_file(path, "default.xbe");
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "usual layout");

  ReadResult missing = read_file(scratch.path("nothing.iso"), "default.xbe");
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.error, std::string("Could not open the file: ") + strerror(ENOENT));
}

TEST(ReadImageFile, OutsideToolImage) {
  const char* dir = getenv("TOLV_FIXTURES_DIR");
  // Stops the test before a null pointer is made into a string below.
  ASSERT_NE(dir, nullptr);
  const std::string image = std::string(dir) + "/xiso-small/image.iso";
  std::ifstream listing(std::string(dir) + "/xiso-small/listing.tsv");
  std::string line, want;
  // The listing has columns parted by tabs; the line that begins with default.xbe gives the
  // expected SHA-256 in its last one.
  while (std::getline(listing, line))
    if (line.rfind("default.xbe\t", 0) == 0) want = line.substr(line.rfind('\t') + 1);
  // A listing that cannot be opened yields no lines and ends up here, instead of as a puzzling
  // mismatch of hashes.
  ASSERT_FALSE(want.empty());
  std::vector<uint8_t> buffer(2 << 20);
  size_t got = 0;
  uint64_t full = 0;
  char error[256];
  ASSERT_EQ(read_image_file(image.c_str(), "default.xbe", buffer.data(), buffer.size(), &got,
                            &full, error, sizeof error), 0) << error;
  // Shows that the 2 MiB buffer held the whole file; otherwise the hash below would be that of a
  // cut one.
  EXPECT_EQ(got, full);
  EXPECT_EQ(test_sha256::of_bytes(buffer.data(), got), want);
  EXPECT_TRUE(is_disc_image(image.c_str()));
}

// --- sniffing ------------------------------------------------------------------------

struct SniffCase {
  const char* what;
  std::function<void(const std::string&)> make;
  // 0 is the supported build, 2 an image without default.xbe, 3 another game, and 4 a file that
  // cannot be read as an Xbox disc image.
  int verdict;
  std::string message;
};

TEST(CheckImageXbe, Table) {
  Scratch scratch("sniff");
  auto bytes = [](std::vector<uint8_t> b) {
    // The inner function keeps its own copy of the bytes, because it runs long after the parameter
    // b is gone.
    return [b](const std::string& p) { write_bytes(p, b); };
  };
  const std::string unpack_first_a = "That file is ";
  const std::string unpack_first_b =
      ", not a disc image: unpack it first, then pick the .iso that comes out of it (or the "
      "folder of the game's files).";
  // Also the answer for a signature that is cut short: one byte 1F is half of gzip's two, and the
  // five bytes of xz lack the sixth.
  const std::string not_image =
      "That file is not an Xbox disc image. Pick an image of the game's disc (an .iso), or the "
      "folder its files were extracted into.";
  XbeSpec other_game = supported_xbe();
  // The title id is shown as two letters and a number: 0x41 is A, 0x42 is B and 0x0007 becomes
  // 007, hence AB-007. The build date is left as it was, so the message quotes the date of the
  // reference.
  other_game.title_id = 0x41420007, other_game.title_name = u"Hover Tanks", other_game.base_address = 0;
  const std::vector<uint8_t> other_xbe = build_xbe(other_game);
  const SniffCase cases[] = {
      {"the supported build", [](auto& p) { write_xdvdfs(p, game_tree()); }, 0, ""},
      {"another game",
       [&](auto& p) { write_xdvdfs(p, dir_node("", {file_node("default.xbe", other_xbe)})); }, 3,
       "These are another game's files, not Neon Tide Runner's: their default.xbe is \"Hover "
       "Tanks\" (AB-007, built " + std::string(kXbeReference.build_date) + ")."},
      {"no default.xbe", [](auto& p) { write_xdvdfs(p, dir_node("", {file_node("a", "b")})); }, 2,
       "That Xbox disc image has no default.xbe in it, so it is not a game's disc."},
      {"default.xbe is a folder",
       [](auto& p) { write_xdvdfs(p, dir_node("", {dir_node("default.xbe", {})})); }, 2,
       "That Xbox disc image has no default.xbe in it, so it is not a game's disc."},
      {"zip named .iso", bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0, 0, 0, 8, 0}), 4,
       unpack_first_a + "a zip archive" + unpack_first_b},
      {"7z", bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4}), 4,
       unpack_first_a + "a 7-Zip archive" + unpack_first_b},
      {"rar", bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 1, 0}), 4,
       unpack_first_a + "a RAR archive" + unpack_first_b},
      {"exactly 1F 8B", bytes({0x1F, 0x8B}), 4, unpack_first_a + "a gzip archive" + unpack_first_b},
      {"bzip2", bytes({'B', 'Z', 'h', '9', '1', 'A', 'Y', '&', 'S', 'Y'}), 4,
       unpack_first_a + "a bzip2 archive" + unpack_first_b},
      {"xz", bytes({0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}), 4,
       unpack_first_a + "an xz archive" + unpack_first_b},
      {"xz cut to 5 bytes", bytes({0xFD, '7', 'z', 'X', 'Z'}), 4, not_image},
      {"CSO", bytes({'C', 'I', 'S', 'O', 0x18, 0, 0, 0}), 4,
       "That file is a compressed Xbox disc image (CSO), which TOLV-PC cannot read: turn it "
       "back into a plain .iso first, or pick the folder of the game's extracted files."},
      {"one byte", bytes({0x1F}), 4, not_image},
      {"empty file", bytes({}), 4, not_image},
      {"top folder beyond the end", [](auto& p) { write_descriptor(p, 0, 1000000, 2048); }, 4,
       "That disc image cannot be read: the disc image's top folder lies outside it (damaged or "
       "incomplete image?)."},
      {"entry outside its directory keeps its capital",
       [](auto& p) { write_raw_root(p, encode_table({{0, RawEntry{.name = "abc"}}}, 2048), 10); },
       4, std::string("That disc image cannot be read: ") + kEntryOutside},
      {"a zip with an Xbox volume inside is judged as an image",
       [](auto& p) {
         // The volume is written first and its first four bytes are then overwritten, far ahead of
         // the descriptor at 0x10000. The zip signature is there, but the look for an Xbox volume
         // has to come before the look at signatures.
         write_xdvdfs(p, dir_node("", {file_node("x", "y")}));
         write_at(p, 0, {0x50, 0x4B, 0x03, 0x04});
       },
       2, "That Xbox disc image has no default.xbe in it, so it is not a game's disc."},
  };
  int n = 0;
  for (const SniffCase& c : cases) {
    const std::string path = scratch.path("pick" + std::to_string(n++) + ".iso");
    c.make(path);
    char message[640];
    // Leaves no terminating zero in the buffer, so the check must write one itself, also for the
    // supported build, where the message is empty.
    memset(message, 'x', sizeof message);
    EXPECT_EQ(check_image_xbe(path.c_str(), message, sizeof message), c.verdict) << c.what;
    EXPECT_EQ(std::string(message), c.message) << c.what;
    // The verdict can be had without a message.
    EXPECT_EQ(check_image_xbe(path.c_str(), nullptr, 0), c.verdict) << c.what;
  }
  char message[640];
  const std::string missing = scratch.path("missing.iso");
  EXPECT_EQ(check_image_xbe(missing.c_str(), message, sizeof message), 4);
  std::string open_error = std::string("Could not open the file: ") + strerror(ENOENT);
  // The reader's sentence is put after a colon, so its first letter becomes small. The message
  // that begins with "A directory entry" is the one in the table that keeps its capital.
  open_error[0] = 'c';
  EXPECT_EQ(std::string(message), "That disc image cannot be read: " + open_error);
}

TEST(ReadFileHead, ReadsOnceFromTheStart) {
  Scratch scratch("head");
  const std::string path = scratch.path("f");
  write_bytes(path, {1, 2, 3});
  uint8_t head[8] = {0};
  // A file shorter than the buffer is not an error: the count says how much of head was filled.
  EXPECT_EQ(read_file_head(path.c_str(), head, sizeof head), 3);
  EXPECT_EQ(head[2], 3);
  EXPECT_EQ(read_file_head(scratch.path("none").c_str(), head, sizeof head), -1);
}

#ifndef _WIN32
// A device or a pipe given as the game is never read: a FIFO would keep the open waiting for
// a writer and /dev/zero would never end. Each gets the one not-a-file message, at once.
// (A writer opens the FIFO after a while, so that a reader that does wait is let go.)
TEST(CheckImageXbe, DevicesAndPipesAreNotRead) {
  Scratch scratch("image_devices");
  const std::string fifo = scratch.path("game.iso");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  std::atomic<bool> done{false};
  // From here to the join no ASSERT may be used: it would return with the thread still running,
  // and destroying a thread that was not joined ends the whole program. The mkfifo check is an
  // ASSERT because it comes before.
  std::thread writer([&] {
    // Waits up to 40 * 50 ms = 2 seconds, or until the checks are over, whichever comes first.
    for (int i = 0; i < 40 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With O_NONBLOCK, opening a FIFO that no one reads fails at once instead of waiting, so the
    // thread ends when the checks behave. If a reader is stuck, the open succeeds and frees it.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    char message[640];
    EXPECT_EQ(check_image_xbe(path.c_str(), message, sizeof message), kXbeNotDiscImage);
    EXPECT_STREQ(message, kNotAFileMessage);
    EXPECT_FALSE(is_disc_image(path.c_str()));
    char error[512];
    EXPECT_EQ(extract_image(path.c_str(), scratch.path("out").c_str(), nullptr, nullptr, error, sizeof error), -1);
    EXPECT_STREQ(error, kNotAFileMessage);
  }
  // Set before the join, which then waits for one more sleep at most and not the full two seconds.
  done = true;
  writer.join();
  // The refusal has to come before the output folder is created, so none of the three attempts may
  // leave one behind.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("out")));
}
#endif
