// Unpacking disc images: what is written, what is refused before anything is written, the
// progress schedule, cancel, a full disk, and an outside tool's image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "gamefiles/disk_output.h"
#include "gamefiles/extract.h"
#include "gamefiles/names.h"
#include "gamefiles_scratch.h"
#include "gamefiles_sha256.h"
#include "tests/support/small_disk.h"
#include "costly_images.h"
#include "xdvdfs_writer.h"


using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The sizes here are 64-bit because this constant is, so 20 * MiB or 6 * MiB is worked out in
// uint64_t before it is compared with byte counts.
constexpr uint64_t MiB = 1 << 20;

// Reads through stream buffer iterators, which skip no white space, so the bytes come back exactly
// as stored. A file that can't be opened gives an empty vector, the same as an empty file;
// comparing with non-empty content still catches it.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Holds copies of everything a run produced, so a test can look at it after the error buffer and
// the recorder inside extract() are gone.
struct Outcome {
  int result;
  std::string error;
  std::vector<std::pair<uint64_t, uint64_t>> reports;
};

// The state behind the progress callback: extract() passes its address as the callback's data
// pointer and record() casts it back, so it must live until extract_image returns.
struct Recorder {
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  int stop_at = 0;  // answer non-zero at this report (1-based); 0 never
};

// Stores the report before deciding, so the report that cancels is counted too: with stop_at 1 the
// list holds one entry. The test is for equality, not "at least", so a call after the cancel would
// get 0 again and make the list longer than stop_at, which the cancel tests would notice.
int record(void* data, uint64_t done, uint64_t total) {
  auto* r = static_cast<Recorder*>(data);
  r->reports.push_back({done, total});
  return r->stop_at != 0 && static_cast<int>(r->reports.size()) == r->stop_at;
}

// Runs one whole extraction from image path to target folder and gathers result, message and
// reports. With callback false a null function is passed while the data pointer stays set, which
// covers callers that want no progress; the reports are then empty.
Outcome extract(const std::string& image, const std::string& target, int stop_at = 0,
            bool callback = true) {
  Recorder rec;
  rec.stop_at = stop_at;
  char error[512];
  // Filled with non-zero bytes first, so an empty run.error after a success can only mean that
  // extract_image itself ended the string.
  memset(error, 'x', sizeof error);
  Outcome run;
  run.result = extract_image(image.c_str(), target.c_str(), callback ? record : nullptr, &rec,
                             error, sizeof error);
  run.error = error;
  run.reports = rec.reports;
  return run;
}

// Builds from the inside out: nested(2, leaf) wraps the leaf in d2, that in d1, and that in the
// unnamed top folder. The top folder is not counted in levels, and d1 is the outermost name, which
// nested_path relies on.
TreeNode nested(int levels, TreeNode leaf) {
  TreeNode node = std::move(leaf);
  for (int i = levels; i >= 1; --i) node = dir_node("d" + std::to_string(i), {node});
  return dir_node("", {node});
}

// The path that belongs to nested(): 2 gives "d1/d2/". It ends with a slash, so a leaf's name can
// be appended directly.
std::string nested_path(int levels) {
  std::string p;
  for (int i = 1; i <= levels; ++i) p += "d" + std::to_string(i) + "/";
  return p;
}

const char kNotAllowed[] = "The disc image has a file name that is not allowed.";
const char kShorter[] =
    "The disc image is shorter than its own directory says (a download that did not finish?).";
const char kDirOutside[] =
    "A directory lies outside the disc image (damaged or incomplete image?).";

// A top folder with one raw table at sector 33 whose entries are given.
void raw_root(const std::string& path, const std::vector<std::pair<uint32_t, RawEntry>>& e,
              uint32_t size = 2048) {
  // The descriptor and the table must name the same place: sector 33 at 2048 bytes a sector is
  // byte 67,584, where the next line puts the table.
  write_descriptor(path, 0, 33, size);
  write_at(path, 33 * 2048, encode_table(e, 2048));
  // Fills sectors 40 and 41, bytes 81,920 to 86,015. An entry with sector 40 and size 4 therefore
  // reads "dddd"; an entry that points elsewhere needs its data, or the file's length, from the
  // test itself.
  write_at(path, 40 * 2048, std::vector<uint8_t>(4096, 'd'));  // data for sector 40 on
}

}  // namespace

// One image that must be refused: make builds it at the path it is given, and error is the whole
// message expected, compared exactly, so a refusal for a different reason fails the case.
struct RefusedCase {
  const char* what;
  std::function<void(const std::string&)> make;
  std::string error;
};

// Every refusal of the first pass leaves no target folder behind.
TEST(ExtractImage, RefusedBeforeAnythingIsWritten) {
  Scratch scratch("extract_refused");
  // Returns a builder, not an image, because the path is known only in the loop below. The inner
  // lambda captures name by value since the parameter is gone by the time the builder runs.
  auto named = [](std::string name) {
    return [name](const std::string& p) {
      write_xdvdfs(p, dir_node("", {file_node("ok", "fine"), file_node(name, "bad")}));
    };
  };
  // Writes the directory entries by hand. Child pointers count in units of four bytes, so right =
  // 8 leads from the entry at 0 to the one at byte 32. The good file "ok" is the root of that tree
  // and comes before the bad name in an in-order walk, yet the target must not exist afterwards:
  // names have to be checked for the whole tree before the first write.
  auto raw_named = [](std::string name) {
    return [name](const std::string& p) {
      raw_root(p, {{0, RawEntry{.right = 8, .sector = 40, .size = 4, .name = "ok"}},
                   {32, RawEntry{.sector = 40, .size = 4, .name = name}}});
    };
  };
  const RefusedCase cases[] = {
      {"33 levels of folders", [](auto& p) { write_xdvdfs(p, nested(33, file_node("f", "x"))); },
       "The disc image's folders are nested too deeply (damaged image?)."},
      {"only empty files, with folders",
       [](auto& p) {
         // Both files have length zero, and that counts as no files at all. An empty file beside
         // files with data is accepted, as "zero" in WritesTheWholeTree shows.
         write_xdvdfs(p, dir_node("", {file_node("a", ""), dir_node("D", {file_node("b", "")})}));
       },
       "The disc image has no files in it."},
      {"empty top folder", [](auto& p) { write_xdvdfs(p, dir_node("", {})); },
       "The disc image has no files in it."},
      {"name .", raw_named("."), kNotAllowed},
      {"name ..", raw_named(".."), kNotAllowed},
      {"empty name", raw_named(""), kNotAllowed},
      {"name with a backslash", named("..\\evil"), kNotAllowed},
      {"name with a slash", raw_named("../evil"), kNotAllowed},
      {"name with a byte 0", raw_named(std::string("a\0b", 3)), kNotAllowed},
      {"name with a colon", named("file.txt:stream"), kNotAllowed},
      {"drive-relative name", named("C:evil"), kNotAllowed},
      {"device name NUL", named("NUL"), kNotAllowed},
      {"device name with an extension", named("con.txt"), kNotAllowed},
      {"device name COM1", named("Com1.dat"), kNotAllowed},
      {"device name LPT9 with spaces", named("LPT9  .log"), kNotAllowed},
      {"device name COM0", named("COM0"), kNotAllowed},
      {"device name lpt0 with an extension", named("lpt0.txt"), kNotAllowed},
      {"device name COM with a superscript one", named("COM\xc2\xb9"), kNotAllowed},
      {"device name LPT with a superscript three", named("Lpt\xc2\xb3.log"), kNotAllowed},
      {"device name CONIN$", named("conin$.dat"), kNotAllowed},
      {"two names that differ only in case",
       [](auto& p) {
         // Refused on every platform, including those whose file system could hold both names, so
         // whether an image is accepted does not depend on where it is unpacked.
         write_xdvdfs(p, dir_node("", {file_node("readme_08.txt", "one"),
                                       file_node("README_08.TXT", "two")}));
       },
       kNotAllowed},
      {"a folder and a file that differ only in case, one level down",
       [](auto& p) {
         // The clash is between a folder and a file, inside a subfolder: the duplicate check has
         // to cover both kinds together and run for each folder, not just for the top one.
         write_xdvdfs(p, dir_node("", {dir_node("Media", {dir_node("Intro", {file_node("a", "x")}),
                                                          file_node("INTRO", "y")})}));
       },
       kNotAllowed},
      {"name ending in a dot", named("readme."), kNotAllowed},
      {"name ending in a space", named("readme "), kNotAllowed},
      {"name that is not UTF-8 (Latin-1)", named("caf\xe9"), kNotAllowed},
      {"name with an overlong slash", named("a\xc0\xaf" "b"), kNotAllowed},
      {"name with a UTF-8 surrogate", named("a\xed\xa0\x80"), kNotAllowed},
      {"name cut inside a character", named("a\xe2\x99"), kNotAllowed},
      {"name with a control character", named("a\x01" "b"), kNotAllowed},
      {"name with a question mark", named("what?"), kNotAllowed},
      {"name as folder ..",
       [](auto& p) {
         // Attribute 0x10 marks a folder. Its data at sector 40 is filler and no real table, but
         // the message expected is the one about the name, so the name has to be judged before
         // that table is.
         raw_root(p, {{0, RawEntry{.right = 8, .sector = 40, .size = 4, .name = "ok"}},
                      {32, RawEntry{.sector = 40, .size = 2048, .attributes = 0x10, .name = ".."}}});
       },
       kNotAllowed},
      {"a file past the end",
       [](auto& p) {
         // The layout tells where z's data starts. Cutting the file 100 bytes after that leaves
         // z's entry promising 50,000 bytes of which 49,900 are not there.
         XdvdfsLayout l = write_xdvdfs(p, dir_node("", {file_node("a", "x"), pattern_file("z", 50000)}));
         fs::resize_file(p, uint64_t{l.entries["z"].sector} * 2048 + 100);
       },
       kShorter},
      {"a folder table past the end",
       [](auto& p) {
         // Sector 900,000 is byte 1,843,200,000, far beyond the data that raw_root wrote.
         raw_root(p, {{0, RawEntry{.right = 8, .sector = 40, .size = 4, .name = "ok"}},
                      {32, RawEntry{.sector = 900000, .size = 2048, .attributes = 0x10, .name = "D"}}});
       },
       kDirOutside},
      {"a folder table above 16 MiB",
       [](auto& p) {
         // 0x1000001 is one byte more than 16 MiB. A table of exactly 16 MiB passes this limit,
         // which HostileTreesCostBoundedReads depends on.
         raw_root(p, {{0, RawEntry{.right = 8, .sector = 40, .size = 4, .name = "ok"}},
                      {32, RawEntry{.sector = 0, .size = 0x1000001, .attributes = 0x10, .name = "D"}}});
         // Grows the image to 48 MiB, so the table from sector 0 lies wholly inside it and only
         // the size limit can be the reason for the refusal.
         fs::resize_file(p, 0x3000000);
       },
       kDirOutside},
      {"right pointer back to an earlier entry",
       [](auto& p) {
         raw_root(p, {{0, RawEntry{.right = 4, .sector = 40, .size = 4, .name = "aa"}},
                      {16, RawEntry{.right = 0, .sector = 40, .size = 4, .name = "bb"}}});
         // An entry begins with its left pointer in two bytes, then its right one, low byte first.
         // At byte 16 + 2 the value 4 means byte 16, so following bb to the right arrives at bb
         // again.
         write_at(p, 33 * 2048 + 16 + 2, {4, 0});  // bb's right is bb itself
       },
       "The disc image's directory does not end (damaged image?)."},
      {"left pointer back to the entry itself",
       [](auto& p) {
         // The same loop through the left pointer gets a different message from the right-hand
         // loop above, so the two directions are told apart and each needs its own case.
         raw_root(p, {{0, RawEntry{.right = 4, .sector = 40, .size = 4, .name = "aa"}},
                      {16, RawEntry{.left = 4, .sector = 40, .size = 4, .name = "bb"}}});
       },
       "The disc image's directory is malformed."},
      {"entry outside its table",
       [](auto& p) { raw_root(p, {{0, RawEntry{.right = 600, .sector = 40, .size = 4, .name = "a"}}}); },
       "A directory entry lies outside its directory (damaged image?)."},
      {"not an image", [](auto& p) { write_at(p, 0, std::vector<uint8_t>(0x20000, 0)); },
       "That file is not an Xbox disc image."},
  };
  int n = 0;
  for (const RefusedCase& c : cases) {
    const std::string image = scratch.path("refused" + std::to_string(n) + ".iso");
    // The number goes up here, after the image name has used it, so image and target of one case
    // share a number and no case sees another's folder.
    const std::string target = scratch.path("out" + std::to_string(n++) + "/game");
    c.make(image);
    Outcome run = extract(image, target);
    EXPECT_EQ(run.result, -1) << c.what;
    EXPECT_EQ(run.error, c.error) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    // These images are small enough that the first pass makes no progress call either; a report
    // here would mean that the second pass had begun.
    EXPECT_TRUE(run.reports.empty()) << c.what;
  }
  Outcome missing = extract(scratch.path("missing.iso"), scratch.path("out"));
  // A file that can't be opened gives the system's own reason at the end of the message, unlike
  // the fixed texts for damaged images.
  EXPECT_EQ(missing.error, std::string("Could not open the disc image: ") + strerror(ENOENT));
}

TEST(ExtractImage, WritesTheWholeTree) {
  Scratch scratch("extract_tree");
  const std::string image = scratch.path("game.iso");
  const std::string target = scratch.path("games/Game.Disc1");
  std::vector<TreeNode> many;
  // Sizes run from 0 for f0.bin to 2,900 bytes for f29.bin, so the folder holds an empty file,
  // files below one sector and files that cross into a second.
  for (int i = 0; i < 30; ++i) many.push_back(pattern_file("f" + std::to_string(i) + ".bin", 100 * i));
  // Several names are near misses of the refused ones: COM10, CONSOLE and a superscript one
  // without COM in front must pass. The chain of 32 folders is the deepest accepted, as 33 is
  // refused above; children[0] takes d1 out of the unnamed top folder that nested() adds, so it
  // sits beside the other entries.
  write_xdvdfs(image, dir_node("", {file_node("default.xbe", "xbe"), dir_node("Media", many),
                                    dir_node("Empty", {}), file_node("zero", ""),
                                    file_node("Caf\xc3\xa9 \xe2\x99\xab.txt", "utf-8 name"),
                                    file_node("COM10.dat", "not a port"),
                                    file_node("CONSOLE.txt", "not a device"),
                                    file_node("x\xc2\xb9.txt", "superscript, not a port"),
                                    file_node("name.with.dots", "inner dots"),
                                    nested(32, pattern_file("deep.bin", 3000)).children[0]}),
               {.base = kWholeDiscBase});
  Outcome run = extract(image, target, 0, false);
  ASSERT_EQ(run.result, 0) << run.error;
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(file_bytes(target + "/default.xbe"), std::vector<uint8_t>({'x', 'b', 'e'}));
  for (int i = 0; i < 30; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    // The expected bytes are made from the file's own name, so two files whose contents were
    // swapped would show, not just a wrong length.
    EXPECT_EQ(file_bytes(target + "/Media/" + name), pattern_bytes(name, 0, 100 * i)) << name;
  }
  EXPECT_TRUE(fs::is_directory(target + "/Empty"));
  EXPECT_TRUE(fs::is_empty(target + "/Empty"));
  EXPECT_EQ(fs::file_size(target + "/zero"), 0u);
  // u8path is needed because Windows would read a plain narrow string in the system's code page
  // and look for another name. The 10 bytes are the text "utf-8 name".
  EXPECT_EQ(fs::file_size(fs::u8path(target + "/Caf\xc3\xa9 \xe2\x99\xab.txt")), 10u);
  for (const char* name : {"COM10.dat", "CONSOLE.txt", "x\xc2\xb9.txt", "name.with.dots"})
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(target + "/" + name))) << name;
  EXPECT_EQ(file_bytes(target + "/" + nested_path(32) + "deep.bin"), pattern_bytes("deep.bin", 0, 3000));

  // Again into the same folder: it is reused and every file written afresh.
  std::ofstream(target + "/default.xbe", std::ios::binary) << "a much longer stale file";
  std::ofstream(target + "/extra.txt") << "kept";
  ASSERT_EQ(extract(image, target).result, 0);
  // The stale text was 24 bytes long. Writing three bytes over its start without cutting the file
  // would leave 21 old ones behind, and comparing the whole content catches that.
  EXPECT_EQ(file_bytes(target + "/default.xbe"), std::vector<uint8_t>({'x', 'b', 'e'}));
  // A file that the image doesn't name survives: the target folder is written into, not emptied
  // first.
  EXPECT_TRUE(fs::exists(target + "/extra.txt"));
}

TEST(ExtractImage, ProgressScheduleAndCancel) {
  Scratch scratch("extract_progress");
  const std::string image = scratch.path("big.iso");
  // In-order walk is name order here: a (1.5 MiB), b (20 MiB), c (3 KB), d/e (10 MiB).
  const uint64_t sizes[] = {3 * MiB / 2, 20 * MiB, 3000, 10 * MiB};
  write_xdvdfs(image, dir_node("", {pattern_file("a", sizes[0]), pattern_file("b", sizes[1]),
                                    pattern_file("c", sizes[2]),
                                    dir_node("d", {pattern_file("e", sizes[3])})}));
  const uint64_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3];

  Outcome run = extract(image, scratch.path("all"));
  ASSERT_EQ(run.result, 0) << run.error;
  ASSERT_GE(run.reports.size(), 3u);
  EXPECT_EQ(run.reports.front(), std::make_pair(MiB, total));
  EXPECT_EQ(run.reports.back(), std::make_pair(total, total));
  for (size_t i = 1; i + 1 < run.reports.size(); ++i) {
    uint64_t gap = run.reports[i].first - run.reports[i - 1].first;
    EXPECT_GE(gap, 8 * MiB) << i;
    EXPECT_LE(gap, 9 * MiB) << i;  // due at 8 MiB, found at the end of a chunk
    EXPECT_EQ(run.reports[i].second, total);
  }
  EXPECT_LE(total - run.reports[run.reports.size() - 2].first, 9 * MiB);

  // A small first file reports at its end.
  const std::string small = scratch.path("small.iso");
  write_xdvdfs(small, dir_node("", {file_node("a", "12345"), pattern_file("b", 2 * MiB)}));
  Outcome s = extract(small, scratch.path("small"));
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.reports.front().first, 5u);

  // Cancel at the first report: the first chunk of the first file is all there is.
  const std::string cancelled = scratch.path("cancelled");
  Outcome c = extract(image, cancelled, 1);
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.error, "Cancelled.");
  EXPECT_EQ(c.reports.size(), 1u);
  EXPECT_EQ(fs::file_size(cancelled + "/a"), MiB);
  EXPECT_FALSE(fs::exists(cancelled + "/b"));

  Outcome later = extract(image, scratch.path("later"), 3);
  EXPECT_EQ(later.error, "Cancelled.");
  EXPECT_EQ(later.reports.size(), 3u);

  // A large folder table: the first pass reports (0, 0) after 4 MiB of tables, and a cancel
  // there stops before anything is written.
  const std::string big = scratch.path("bigtable.iso");
  raw_root(big, {{0, RawEntry{.right = 8, .sector = 40, .size = 4, .name = "a"}},
                 {32, RawEntry{.sector = 100, .size = 6 * MiB, .attributes = 0x10, .name = "big"}}});
  std::vector<uint8_t> table = encode_table({{0, RawEntry{.sector = 41, .size = 4, .name = "b"}}}, 6 * MiB);
  write_at(big, 100 * 2048, table);
  Outcome first = extract(big, scratch.path("bigtable"));
  ASSERT_EQ(first.result, 0) << first.error;
  using Report = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(first.reports, (std::vector<Report>{{0, 0}, {4, 8}, {8, 8}}));
  Outcome stopped = extract(big, scratch.path("stopped"), 1);
  EXPECT_EQ(stopped.error, "Cancelled.");
  EXPECT_EQ(stopped.reports.size(), 1u);
  EXPECT_FALSE(fs::exists(scratch.path("stopped")));
}

// Counts what the extraction reads from the image.
struct CountingSource {
  // A copy of the source being wrapped, with its own context in it, so its reader can still be
  // called with the address of this member.
  ImageSource inner;
  uint64_t bytes = 0;
  uint64_t empty_from = UINT64_MAX;  // reads from here on find the end (the file was cut)
};

// Stands in for the real reader: finds its CountingSource through the context pointer, passes the
// read on and adds up what came back. Only bytes received are counted, so failed reads and reads
// at the end add nothing.
int64_t counted_read(const ImageSource* source, void* buffer, size_t count, uint64_t offset) {
  auto* c = static_cast<CountingSource*>(source->context);
  // Decided by where a read begins. One that starts before empty_from goes through whole even if
  // it crosses it, so a test has to set the limit where a read is going to start.
  if (offset >= c->empty_from) {
    errno = ENOSPC;  // a stale errno that must not show
    return 0;
  }
  int64_t got = c->inner.read_at(&c->inner, buffer, count, offset);
  if (got > 0) c->bytes += static_cast<uint64_t>(got);
  return got;
}

// Needs no message of its own, as every hostile image here must end in the same one.
struct HostileCase {
  const char* what;
  std::function<void(const std::string&)> make;
};

// Folders whose pointers lead back into the directory cost no more reading than the image's
// own size, in the first pass, before anything is written.
TEST(ExtractImage, HostileTreesCostBoundedReads) {
  Scratch scratch("extract_hostile");
  const uint32_t big = 0x1000000;  // a 16 MiB folder table of 0xFF (no entries)
  const HostileCase cases[] = {
      {"a folder that is its own right child",
       [&](auto& p) {
         // D at byte 16 has right = 4, which is byte 16 again. Each time round would offer D's 16
         // MiB table for reading once more, so without a bound the reading would not end.
         raw_root(p, {{0, RawEntry{.right = 4, .sector = 40, .size = 4, .name = "a"}},
                      {16, RawEntry{.right = 4, .sector = 100, .size = big, .attributes = 0x10, .name = "D"}}});
         // One byte at the table's last position makes the image long enough to hold the whole
         // table, so D is not refused for lying outside it.
         write_at(p, 100 * 2048 + big - 1, {0xFF});
       }},
      {"forty folders that share one table",
       [&](auto& p) {
         std::vector<std::pair<uint32_t, RawEntry>> e;
         // Entry i sits at byte 32 * i and points right to (i + 1) * 8 units of four bytes, which
         // is the next entry; the last has 0, for none. The chain itself ends, but all forty name
         // the same 16 MiB table: reading it for each would take 640 MiB from an image of little
         // more than 16.
         for (int i = 0; i < 40; ++i)
           e.push_back({i * 32u, RawEntry{.right = static_cast<uint16_t>(i < 39 ? (i + 1) * 8 : 0),
                                          .sector = 100, .size = big, .attributes = 0x10,
                                          .name = "D" + std::to_string(i)}});
         raw_root(p, e);
         write_at(p, 100 * 2048, std::vector<uint8_t>(big, 0xFF));
       }},
  };
  int n = 0;
  for (const HostileCase& c : cases) {
    const std::string image = scratch.path("hostile" + std::to_string(n) + ".iso");
    const std::string target = scratch.path("out" + std::to_string(n++));
    c.make(image);
    DiscImage opened;
    ASSERT_EQ(open_image_file(image.c_str(), &opened), kImageOpened);
    // Wrapped after the image was opened, so what open_image_file read is not in the count. The
    // chain source, counting, opened is held together by pointers, and opened must stay open until
    // the extraction is over.
    CountingSource counting{opened.source};
    ImageSource source{counted_read, &counting, opened.source.size};
    DiskOutput disk;
    init_disk_output(&disk);
    char error[512];
    // Starts as kImageFine so that the check for kImageDamaged below proves the call set it.
    ImageFault fault = kImageFine;
    int r = extract_disc_image(&source, target.c_str(), &disk.output, nullptr, nullptr, &fault,
                               error, sizeof error);
    free_disk_output(&disk);
    close_disc_image(&opened);
    EXPECT_EQ(r, -1) << c.what;
    EXPECT_STREQ(error, "The disc image's directory does not end (damaged image?).") << c.what;
    EXPECT_EQ(fault, kImageDamaged) << c.what;
    // The bound is the size of the image itself: however often the pointers lead back to a table,
    // the reads together may not come to more than reading the file once.
    EXPECT_LE(counting.bytes, opened.source.size) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
  }
}

// The directory is read once, into records that both passes use: a sound unpack reads the
// descriptor, each folder table and each file once, and nothing more.
TEST(ExtractImage, ReadsEachTableAndFileOnce) {
  Scratch scratch("extract_once");
  const std::string image = scratch.path("game.iso");
  XdvdfsLayout l = write_xdvdfs(
      image, dir_node("", {file_node("default.xbe", "xbe"), pattern_file("big", 3 * MiB),
                           dir_node("Media", {pattern_file("a", 5000),
                                              dir_node("Sub", {file_node("b", "bee")})})}));
  uint64_t expected = 2048 + l.root_size;  // the descriptor and the top table
  for (const auto& [path, placed] : l.entries) expected += placed.size;
  DiscImage opened;
  ASSERT_EQ(open_image_file(image.c_str(), &opened), kImageOpened);
  CountingSource counting{opened.source};
  ImageSource source{counted_read, &counting, opened.source.size};
  DiskOutput disk;
  init_disk_output(&disk);
  char error[512];
  EXPECT_EQ(extract_disc_image(&source, scratch.path("out").c_str(), &disk.output, nullptr,
                               nullptr, nullptr, error, sizeof error), 0) << error;
  free_disk_output(&disk);
  close_disc_image(&opened);
  EXPECT_EQ(counting.bytes, expected);
}

// A sink that takes nothing: every write makes no progress and gives no reason.
struct StuckSink {
  static int make_folder(void*, const char*) { return 0; }
  // The 3 is only a number for the extraction to hand back to write and close; no file stands
  // behind it.
  static int create_file(void*, const char*) { return 3; }
  static int64_t write(void*, int, const void*, size_t) {
    errno = ENOSPC;  // stale: the disk is not full
    return 0;
  }
  static int close(void*, int) { return 0; }
};

TEST(ExtractImage, ZeroByteReadsAndWritesGiveARealReason) {
  Scratch scratch("extract_zero");
  const std::string image = scratch.path("game.iso");
  XdvdfsLayout l = write_xdvdfs(image, dir_node("", {pattern_file("a", 5000)}));
  DiscImage opened;
  ASSERT_EQ(open_image_file(image.c_str(), &opened), kImageOpened);
  char error[512];
  ImageFault fault = kImageFine;

  const ExtractOutput stuck{nullptr, StuckSink::make_folder, StuckSink::create_file,
                            StuckSink::write, StuckSink::close, nullptr, nullptr};
  EXPECT_EQ(extract_disc_image(&opened.source, "T", &stuck, nullptr, nullptr, &fault, error,
                               sizeof error), -1);
  // The path in a message uses the system's own separator throughout.
  EXPECT_EQ(std::string(error), std::string("Could not write T") + kPathSeparator + "a: " + strerror(EIO));
  EXPECT_EQ(fault, kImageWriteError);

  // The image ends early while the file's data is read (it was cut after it was measured).
  CountingSource cut{opened.source};
  cut.empty_from = uint64_t{l.entries["a"].sector} * 2048;
  ImageSource source{counted_read, &cut, opened.source.size};
  DiskOutput disk;
  init_disk_output(&disk);
  EXPECT_EQ(extract_disc_image(&source, scratch.path("out").c_str(), &disk.output, nullptr,
                               nullptr, &fault, error, sizeof error), -1);
  free_disk_output(&disk);
  EXPECT_EQ(std::string(error), kShorter);
  EXPECT_EQ(fault, kImageDamaged);
  close_disc_image(&opened);
}

// Where the file system makes two names of the image one file (here: two hard links left in
// the target by someone else), the second is refused instead of overwriting the first.
TEST(ExtractImage, NeverReplacesAFileItWrote) {
  Scratch scratch("extract_replace");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {file_node("a", "first"), file_node("b", "second")}));
  const std::string target = scratch.path("game");
  fs::create_directories(target);
  // Both names exist before the run and are one file. Replacing a is allowed, since its content is
  // from before, but after that b leads to something this run wrote. So the rule is about files
  // written in the same run, not about files that already exist.
  std::ofstream(target + "/a") << "left over";
  fs::create_hard_link(target + "/a", target + "/b");
  Outcome run = extract(image, target);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.error, kNotAllowed);
  EXPECT_EQ(file_bytes(target + "/a"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
}

TEST(ExtractImage, OutsideToolImageMatchesItsListing) {
  const char* dir = getenv("TOLV_FIXTURES_DIR");
  // Stops here when the variable is not set, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(dir, nullptr);
  Scratch scratch("extract_xiso");
  const std::string target = scratch.path("game");
  Outcome run = extract(std::string(dir) + "/xiso-small/image.iso", target);
  ASSERT_EQ(run.result, 0) << run.error;

  std::ifstream listing(std::string(dir) + "/xiso-small/listing.tsv");
  std::string line;
  size_t listed = 0, files = 0;
  while (std::getline(listing, line)) {
    // The listing has one entry a line, as path, size and SHA-256 digest with tabs between; lines
    // starting with # are notes. A path that ends in a slash is a folder and is checked only for
    // being there.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string path, size, digest;
    std::getline(fields, path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, digest, '\t');
    ++listed;
    if (path.back() == '/') {
      EXPECT_TRUE(fs::is_directory(target + "/" + path)) << path;
      continue;
    }
    ++files;
    ASSERT_TRUE(fs::is_regular_file(target + "/" + path)) << path;
    EXPECT_EQ(fs::file_size(target + "/" + path), std::stoull(size)) << path;
    EXPECT_EQ(test_sha256::of_file(target + "/" + path), digest) << path;
  }
  // Guards against a listing that could not be read: the loop would then run zero times and no
  // check in it could fail.
  EXPECT_EQ(files, 50u);
  size_t found = 0;
  // Counts folders as well as files, as the listing does, so a stray file or an unlisted folder in
  // the target makes the two numbers differ.
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it)
    ++found;
  EXPECT_EQ(found, listed);  // nothing more than the listing
}

TEST(ExtractImage, TargetThatCannotBeCreated) {
  Scratch scratch("extract_target");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {file_node("a", "x")}));
  // A plain file stands where the target's parent folder would have to be, so creating the folder
  // fails.
  std::ofstream(scratch.path("file")) << "in the way";
  const std::string target = scratch.path("file/game");
  Outcome run = extract(image, target);
  EXPECT_EQ(run.result, -1);
  // rfind with position 0 tests for a prefix. Only the fixed part is compared, because the reason
  // after it is the system's own text and differs between platforms.
  EXPECT_EQ(run.error.rfind("Could not create " + target + ": ", 0), 0u) << run.error;
}

// Whether the files of an unpack fit, and how the refusal reads: both sizes to a tenth of a
// GB, what is needed rounded up and what is free rounded down.
TEST(ExtractRoom, FreeSpaceComparedBeforeWriting) {
  constexpr uint64_t GiB = uint64_t{1} << 30;
  // A GB is 2^30 bytes here. 22 MiB is about 0.02 GB and shows as 0.1, 8 MiB shows as 0.0, and one
  // byte under 3 GiB shows as 2.9. Rounding the two in opposite directions keeps the size needed
  // above the size free in the text, even when they differ by one byte.
  struct Case {
    uint64_t needed;
    int64_t free_bytes;
    bool fits;
    const char* sizes;  // "needs, free" as shown when it does not fit
  } cases[] = {
      {7 * GiB, static_cast<int64_t>(8 * GiB), true, nullptr},
      {8 * GiB, static_cast<int64_t>(8 * GiB), true, nullptr},  // exactly: it fits
      {8 * GiB + 1, static_cast<int64_t>(8 * GiB), false, "8.1, 8.0"},
      {7 * GiB + GiB / 2, static_cast<int64_t>(2 * GiB + GiB / 20), false, "7.5, 2.0"},
      {22 * MiB, static_cast<int64_t>(8 * MiB), false, "0.1, 0.0"},
      {1, 0, false, "0.1, 0.0"},
      {0, 0, true, nullptr},
      {500 * GiB, -1, true, nullptr},  // free space unknown (a share that won't say): tried
      {3 * GiB, static_cast<int64_t>(3 * GiB - 1), false, "3.0, 2.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack_fits(c.needed, c.free_bytes), c.fits) << c.needed << " " << c.free_bytes;
    // Has to come before the next line: sizes is null in the cases that fit.
    if (c.fits) continue;
    const std::string sizes = c.sizes;
    // The + 2 skips the comma and the space, so "8.1, 8.0" splits into "8.1" and "8.0".
    const std::string need = sizes.substr(0, sizes.find(',')), have = sizes.substr(sizes.find(',') + 2);
    char text[512];
    format_no_room(text, sizeof text, c.needed, c.free_bytes, "D:");
    EXPECT_EQ(std::string(text), "There is not enough free space on D: to unpack the game: it needs " +
                                     need + " GB, and " + have +
                                     " GB is free. Free up some space there, then try again.");
  }
  char text[512];
  // Without a drive name the sentence says "the drive" in its place.
  format_no_room(text, sizeof text, GiB, 0, "");
  EXPECT_EQ(std::string(text).rfind("There is not enough free space on the drive to unpack", 0), 0u);
}

// The check comes between the passes: an output that says too little is free gets asked for
// nothing else.
TEST(ExtractRoom, TooLittleRoomWritesNothing) {
  Scratch scratch("extract_room");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {pattern_file("a", 3000), dir_node("Media", {pattern_file("b", 5000)})}));
  DiscImage opened;
  ASSERT_EQ(open_image_file(image.c_str(), &opened), kImageOpened);
  struct Room {
    int64_t free_bytes;
    std::string asked;
    int calls = 0;
    static int make_folder(void* c, const char*) { return ++static_cast<Room*>(c)->calls, 0; }
    static int create_file(void* c, const char*) { return ++static_cast<Room*>(c)->calls, 3; }
    static int64_t write(void* c, int, const void*, size_t n) {
      return ++static_cast<Room*>(c)->calls, static_cast<int64_t>(n);
    }
    static int close(void* c, int) { return ++static_cast<Room*>(c)->calls, 0; }
    static int64_t free_bytes_of(void* c, const char* folder, char* drive, size_t size) {
      auto* room = static_cast<Room*>(c);
      room->asked = folder;
      snprintf(drive, size, "E:");
      return room->free_bytes;
    }
  };
  for (int64_t free_bytes : {int64_t{7999}, int64_t{8000}, int64_t{-1}}) {
    Room room{free_bytes, {}};
    const ExtractOutput output{&room, Room::make_folder, Room::create_file, Room::write, Room::close,
                               Room::free_bytes_of, nullptr};
    char error[512] = "";
    ImageFault fault = kImageFine;
    const int result = extract_disc_image(&opened.source, "T/game", &output, nullptr, nullptr,
                                          &fault, error, sizeof error);
    EXPECT_EQ(room.asked, "T/game");
    if (free_bytes == 7999) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(fault, kImageWriteError);
      EXPECT_EQ(std::string(error),
                "There is not enough free space on E: to unpack the game: it needs 0.1 GB, and "
                "0.0 GB is free. Free up some space there, then try again.");
      EXPECT_EQ(room.calls, 0);
    } else {
      EXPECT_EQ(result, 0) << error;
      EXPECT_GT(room.calls, 0);
    }
  }
  close_disc_image(&opened);
}

// A full disk, on a file system smaller than the image (tests/support/small_disk.h).
TEST(SmallDisk, ImageLargerThanTheDiskIsRefusedBeforeWriting) {
  Scratch scratch("extract_small");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {pattern_file("a", 2 * MiB), pattern_file("b", 20 * MiB)}));
  SmallDisk disk(scratch.path("small"));
  if (disk.path().empty()) GTEST_SKIP() << "no small file system: " << disk.reason();
  Outcome run = extract(image, disk.path() + "/game");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.error.rfind("There is not enough free space on ", 0), 0u) << run.error;
  // 22 MiB rounds up to 0.1 GB, and a free space below a tenth of a GB rounds down to 0.0, so the
  // text holds for a small disk without knowing its exact size.
  EXPECT_NE(run.error.find("it needs 0.1 GB, and 0.0 GB is free."), std::string::npos) << run.error;
#ifdef _WIN32
  EXPECT_NE(run.error.find(" on " + disk.path() + " to unpack"), std::string::npos) << run.error;
#endif
  EXPECT_TRUE(run.reports.size() <= 1u);  // (the first pass's, if any)
  EXPECT_FALSE(fs::exists(disk.path() + "/game"));
}

// Another program fills the disk once the unpack has begun: the write that only partly fits
// is retried for its remainder, and that one says why.
TEST(SmallDisk, DiskFilledDuringTheUnpackSaysSo) {
  Scratch scratch("extract_fill");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {pattern_file("a", 3 * MiB), pattern_file("b", 3 * MiB)}));
  SmallDisk disk(scratch.path("small"));
  if (disk.path().empty()) GTEST_SKIP() << "no small file system: " << disk.reason();
  const std::string filler = disk.path() + "/filler.bin";
  struct Filler {
    std::string path;
    bool done = false;
    // Runs as the progress callback, between two writes, and fills the disk once. It always
    // answers 0, so the unpack goes on and the failure comes from the disk, not from a cancel.
    static int fill(void* c, uint64_t done_bytes, uint64_t) {
      auto* f = static_cast<Filler*>(c);
      // A report with nothing done comes from the first pass, before free space is checked.
      // Filling the disk then would bring the refusal in advance, which is not what is tested
      // here.
      if (done_bytes == 0 || f->done) return 0;
      f->done = true;
      // Leaves about 300 KiB: the next 1 MiB chunk fits only in part.
      const int64_t room = free_space(f->path.substr(0, f->path.rfind('/')).c_str());
      std::ofstream out(f->path, std::ios::binary);
      std::string block(64 * 1024, 'f');
      // Writes 64 KiB blocks and cuts the last to what is left: with 10 MiB free it has 9,940 KiB
      // to write, as 155 whole blocks and one of 20 KiB. The stream closes when the function
      // returns, so the space is taken before the next chunk is written.
      for (int64_t left = room - 300 * 1024; left > 0 && out; left -= static_cast<int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
      return 0;
    }
  } fill{filler};
  char error[512] = "";
  const int result = extract_image(image.c_str(), (disk.path() + "/game").c_str(), Filler::fill,
                                   &fill, error, sizeof error);
  // Shows that the callback really filled the disk, so the failure below has the cause the test
  // means it to have.
  EXPECT_TRUE(fill.done);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::string(error),
            "Not enough free space to unpack the game (it needs about as much again as the "
            "image).");
  std::error_code ec;
  EXPECT_GE(fs::file_size(disk.path() + "/game/a", ec), 1 * MiB);  // what was written stays
  fs::remove_all(disk.path() + "/game", ec);
  // The filler and the game folder are removed by hand, with an error code so that a failed
  // removal doesn't throw out of the test.
  fs::remove(filler, ec);
}

// Names are told apart as the file system does: on Windows ordinal ignoring case (Unicode
// letters too), elsewhere with ASCII letters folded.
TEST(NameRules, FoldedComparison) {
#ifdef _WIN32
  const bool unicode_folds = true;
#else
  const bool unicode_folds = false;
#endif
  // "a" and "a." must stay different: folding covers the case of letters only, and a name that
  // ends in a dot is refused by a rule of its own.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"readme_08.txt", "README_08.TXT", true},
      {"Media", "media", true},
      {"a", "b", false},
      {"a", "a.", false},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", unicode_folds},  // Été, éTÉ
  };
  for (const auto& c : cases) {
    const auto* a = reinterpret_cast<const uint8_t*>(c.a);
    const auto* b = reinterpret_cast<const uint8_t*>(c.b);
    EXPECT_EQ(compare_names_folded(a, strlen(c.a), b, strlen(c.b)) == 0, c.same) << c.a;
    // Swapping the names must give exactly the negated result, not just the opposite sign. An
    // order that disagreed with itself could let two equal names slip past each other when names
    // are sorted.
    EXPECT_EQ(compare_names_folded(a, strlen(c.a), b, strlen(c.b)),
              -compare_names_folded(b, strlen(c.b), a, strlen(c.a))) << c.a;
  }
}

namespace {

// An output that keeps nothing and notes what the extraction asks of it; each call can be
// made to fail (errno set) or to raise the cancel flag.
struct Sink {
  std::function<int(const std::string&)> folder_fails;  // errno to fail with, or 0
  std::function<int(const std::string&)> file_fails;
  std::function<int(uint64_t)> write_fails;             // given the bytes so far
  std::vector<std::string> existing;      // folders already there (EEXIST) ...
  std::vector<std::string> empty;         // ... of which these hold nothing
  volatile long cancel = 0;
  int cancel_at_file = 0;                 // raise the flag as this file (1-based) is made
  uint64_t cancel_at_byte = 0;            // ... or once this many bytes are written
  std::vector<std::string> folders, looked_up, created_new;
  uint64_t bytes = 0;

  static Sink* of(void* c) { return static_cast<Sink*>(c); }
  static bool listed(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
  }
  static int make_folder(void* c, const char* path) {
    Sink* s = of(c);
    s->folders.push_back(path);
    if (int e = s->folder_fails ? s->folder_fails(path) : 0) return errno = e, -1;
    if (listed(s->existing, path)) return errno = EEXIST, -1;
    return 0;
  }
  static int opened(Sink* s, const char* path) {
    if (int e = s->file_fails ? s->file_fails(path) : 0) return errno = e, -1;
    const size_t n = s->looked_up.size() + s->created_new.size();
    if (s->cancel_at_file != 0 && static_cast<int>(n) == s->cancel_at_file) s->cancel = 1;
    return 3;
  }
  static int create_file(void* c, const char* path) {
    of(c)->looked_up.push_back(path);
    return opened(of(c), path);
  }
  static int create_new_file(void* c, const char* path) {
    of(c)->created_new.push_back(path);
    return opened(of(c), path);
  }
  static bool folder_is_empty(void* c, const char* path) { return listed(of(c)->empty, path); }
  static int64_t write(void* c, int, const void*, size_t n) {
    Sink* s = of(c);
    if (int e = s->write_fails ? s->write_fails(s->bytes) : 0) return errno = e, -1;
    s->bytes += n;
    if (s->cancel_at_byte != 0 && s->bytes >= s->cancel_at_byte) s->cancel = 1;
    return static_cast<int64_t>(n);
  }
  static int close(void*, int) { return 0; }

  ExtractOutput output() {
    return ExtractOutput{this, make_folder, create_file, write, close, nullptr, nullptr,
                         folder_is_empty, create_new_file};
  }
  size_t files() const { return looked_up.size() + created_new.size(); }
};

struct SinkRun {
  int result;
  std::string error;
  ImageFault fault;
};

SinkRun extract_into(Sink* sink, const std::string& image, const std::string& target = "T") {
  DiscImage opened;
  char error[512];
  if (open_disc_image(image.c_str(), &opened, nullptr, error, sizeof error) != 0)
    return {-2, error, kImageReadError};
  const ExtractOutput output = sink->output();
  SinkRun run{0, "", kImageFine};
  run.result = extract_disc_image(&opened.source, target.c_str(), &output, nullptr, nullptr,
                                  &sink->cancel, &run.fault, error, sizeof error);
  run.error = error;
  close_disc_image(&opened);
  return run;
}

const char kOverlap[] = "The disc image's files overlap one another (damaged image?).";

}  // namespace

// An image whose directory names more data than it holds is damaged: nothing is made, so the
// free-space check and the disk never see the total it claims. Files that only touch, and
// empty files on any sector, are sound.
TEST(ExtractBound, OverlappingFilesAreRefusedBeforeWriting) {
  Scratch scratch("extract_bound");
  const TreeNode xbe = file_node("default.xbe", std::string(3000, 'x'));
  // Files a (a_size bytes) and b, then b (at b_path) moved `shift` sectors from a's start.
  const auto b_moved = [](uint32_t a_size, std::string b_path, int shift, uint32_t b_size) {
    return [=](const std::string& p) {
      TreeNode b = pattern_file("b", 3000);
      TreeNode root = dir_node("", {pattern_file("a", a_size), b_path == "b" ? b : dir_node("D", {b})});
      XdvdfsLayout l = write_xdvdfs(p, root);
      point_entry(p, l, b_path, static_cast<uint32_t>(static_cast<int>(l.entries["a"].sector) + shift), b_size);
    };
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool sound;
  } cases[] = {
      {"2,000 names for one 1 MiB extent beside a default.xbe",
       [&](auto& p) { write_shared_extent(p, 2000, 1 << 20, {xbe}); }, false},
      {"two names for one extent, in a folder",
       [&](auto& p) { write_shared_extent(p, 2, 5000, {xbe}, "Media"); }, false},
      {"a file that starts inside another", b_moved(5000, "b", 2, 3000), false},
      {"a file that ends inside another, in another folder", b_moved(5000, "D/b", -1, 2049), false},
      {"a file right after another", b_moved(4096, "b", 2, 3000), true},
      {"empty files on one sector, and on a file's",
       [](auto& p) {
         XdvdfsLayout l = write_xdvdfs(
             p, dir_node("", {pattern_file("a", 5000), file_node("e1", ""), file_node("e2", "")}));
         point_entry(p, l, "e1", l.entries["a"].sector, 0);
         point_entry(p, l, "e2", l.entries["a"].sector, 0);
       }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = scratch.path("image" + std::to_string(n++) + ".iso");
    c.make(image);
    Sink sink;
    SinkRun run = extract_into(&sink, image);
    if (c.sound) {
      EXPECT_EQ(run.result, 0) << run.error;
      EXPECT_LE(sink.bytes, fs::file_size(image));
      continue;
    }
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.error, kOverlap);
    EXPECT_EQ(run.fault, kImageDamaged);
    EXPECT_TRUE(sink.folders.empty());
    EXPECT_EQ(sink.files(), 0u);
    EXPECT_EQ(sink.bytes, 0u);
  }
  // Through the disk: no target folder.
  Outcome disk = extract(scratch.path("image0.iso"), scratch.path("out/game"));
  EXPECT_EQ(disk.error, kOverlap);
  EXPECT_FALSE(fs::exists(scratch.path("out/game")));
}

// The cancel flag is read before each file and each chunk: a stop takes effect at once, among
// thousands of small files as within one large one, and before the first file when raised
// during the directory's read.
TEST(ExtractBound, CancelFlagStopsAtTheNextFileOrChunk) {
  Scratch scratch("extract_cancel_flag");
  const struct {
    const char* what;
    TreeNode tree;
    int cancel_at_file;
    uint64_t cancel_at_byte;
    size_t files;   // made before the stop
    uint64_t bytes;  // written before the stop
  } cases[] = {
      {"10,000 files of 1 KiB", many_files_tree(10, 1000, 1024), 3, 0, 3, 2 * 1024},
      {"files of 64 KiB", many_files_tree(2, 100, 64 * 1024), 5, 0, 5, 4 * 64 * 1024},
      {"one file of 20 MiB", many_files_tree(0, 1, 20 * MiB), 0, 1, 1, MiB},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = scratch.path("image" + std::to_string(n++) + ".iso");
    write_xdvdfs(image, c.tree);
    Sink sink;
    sink.cancel_at_file = c.cancel_at_file;
    sink.cancel_at_byte = c.cancel_at_byte;
    SinkRun run = extract_into(&sink, image);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.error, "Cancelled.");
    EXPECT_EQ(run.fault, kImageCancelled);
    EXPECT_EQ(sink.files(), c.files);
    EXPECT_EQ(sink.bytes, c.bytes);  // nothing of the file being made when the flag went up
  }
  Sink raised;
  raised.cancel = 1;
  SinkRun before = extract_into(&raised, scratch.path("image0.iso"));
  EXPECT_EQ(before.error, "Cancelled.");
  EXPECT_TRUE(raised.folders.empty());
}

// Each folder is made once. In a folder the unpack made, or found empty, files are made
// without a lookup (one create that fails on a taken name); in a folder that held something,
// each name is looked up first so that the unpack never replaces what it wrote itself.
TEST(ExtractBound, NewFoldersGetTheirFilesWithoutALookup) {
  Scratch scratch("extract_lookups");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {file_node("default.xbe", "xbe"),
                                    dir_node("Media", {file_node("a", "1"), dir_node("Sub", {file_node("b", "2")})}),
                                    dir_node("Old", {file_node("c", "3"), dir_node("New", {file_node("d", "4")})}),
                                    dir_node("Empty", {file_node("e", "5")})}));
  const auto path = [](std::string p) {  // as the extraction names it
    for (char& ch : p)
      if (ch == '/') ch = kPathSeparator;
    return p;
  };
  // The target holds Old (with something in it) and Empty.
  Sink sink;
  sink.existing = {"T", path("T/Old"), path("T/Empty")};
  sink.empty = {path("T/Empty")};
  SinkRun run = extract_into(&sink, image);
  ASSERT_EQ(run.result, 0) << run.error;
  std::vector<std::string> folders = sink.folders;
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"T", path("T/Empty"), path("T/Media"), path("T/Media/Sub"),
                                               path("T/Old"), path("T/Old/New")}));
  EXPECT_EQ(sink.looked_up, (std::vector<std::string>{path("T/default.xbe"), path("T/Old/c")}));
  std::vector<std::string> created = sink.created_new;
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created, (std::vector<std::string>{path("T/Empty/e"), path("T/Media/Sub/b"), path("T/Media/a"),
                                               path("T/Old/New/d")}));

  // An empty target (as the unpack window leaves it) is new, and so is all below it.
  Sink fresh;
  fresh.existing = fresh.empty = {"T"};
  ASSERT_EQ(extract_into(&fresh, image).result, 0);
  EXPECT_TRUE(fresh.looked_up.empty());
  EXPECT_EQ(fresh.created_new.size(), 6u);

  // A name taken in a new folder can only be one the unpack wrote there: it is refused.
  Sink folded;
  folded.file_fails = [](const std::string& p) { return p.find("Sub") != std::string::npos ? EEXIST : 0; };
  SinkRun refused = extract_into(&folded, image);
  EXPECT_EQ(refused.error, kNotAllowed);

  // On the disk: into a target that exists and is empty, as the unpack window leaves it.
  const std::string target = scratch.path("empty");
  fs::create_directories(target);
  ASSERT_EQ(extract(image, target).result, 0);
  EXPECT_EQ(file_bytes(target + "/Media/Sub/b"), std::vector<uint8_t>({'2'}));
  EXPECT_EQ(file_bytes(target + "/Old/New/d"), std::vector<uint8_t>({'4'}));
}

// A message that names a path holds the whole reason in the caller's 512 bytes, the path cut
// in its middle when it is long.
TEST(ExtractBound, LongPathsKeepTheReason) {
  Scratch scratch("extract_reason");
  const std::string image = scratch.path("game.iso");
  write_xdvdfs(image, dir_node("", {dir_node("Media", {pattern_file("movie.bik", 3 * MiB)})}));
  std::string target = "T";
  while (target.size() < 4000) target += "/folder-with-a-long-name";
  const auto is = [](const char* end) {
    return [end](const std::string& p) { return p.size() >= strlen(end) && p.compare(p.size() - strlen(end), strlen(end), end) == 0; };
  };
  const struct {
    const char* what;
    std::function<void(Sink*)> fail;
    const char* words;
    int error;
  } cases[] = {
      {"the target", [&](Sink* s) { s->folder_fails = [&](const std::string& p) { return p == target ? EACCES : 0; }; },
       "Could not create ", EACCES},
      {"a folder", [&](Sink* s) { s->folder_fails = [=](const std::string& p) { return is("Media")(p) ? EACCES : 0; }; },
       "Could not create the folder ", EACCES},
      {"a file", [&](Sink* s) { s->file_fails = [](const std::string&) { return EROFS; }; }, "Could not create ", EROFS},
      {"a write", [&](Sink* s) { s->write_fails = [](uint64_t done) { return done > 0 ? EIO : 0; }; },
       "Could not write ", EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    c.fail(&sink);
    SinkRun run = extract_into(&sink, image, target);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.fault, kImageWriteError);
    const std::string reason = std::string(": ") + strerror(c.error);
    EXPECT_LT(run.error.size(), 512u);
    EXPECT_EQ(run.error.rfind(c.words + std::string("T/folder-with"), 0), 0u) << run.error;
    EXPECT_TRUE(is(reason.c_str())(run.error)) << run.error;
    EXPECT_NE(run.error.find("\xE2\x80\xA6"), std::string::npos) << run.error;  // cut in its middle
  }
}
