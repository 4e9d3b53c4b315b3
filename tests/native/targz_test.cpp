// The tools archive unpacker against archives written by GNU tar and Python's tarfile (built
// at build time by tests/support/make_targz_fixtures.py), and against small archives made
// here byte by byte for the unsafe, short and damaged cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <zlib.h>
#endif

#include "common/limits.h"
#include "common/text.h"
#include "targz/targz.h"
#include "tests/support/small_disk.h"

namespace fs = std::filesystem;

namespace {

std::string fixtures_dir() {
  std::string dir = TOLV_TARGZ_FIXTURES;
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;  // the build host's root under Wine
#endif
  return dir;
}

std::string utf8(const fs::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Relative path -> contents for files, "<dir>" for folders; links are left out.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) continue;
    std::string rel = utf8(fs::relative(it->path(), root));
    out[rel] = it->is_directory() ? "<dir>" : read_all(it->path());
  }
  return out;
}

// --- archive builders: ustar headers and a gzip member of stored DEFLATE blocks ---

std::string octal(uint64_t v, size_t width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
  return std::string(buf, width - 1) + '\0';
}

// The header's checksum field filled in for its other bytes, as tar programs write it.
std::string with_checksum(std::string h) {
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char field[8];
  snprintf(field, sizeof field, "%06o", sum);
  h.replace(148, 7, std::string(field, 6) + '\0');
  return h;
}

std::string header(const std::string& name, char type, uint64_t size, const std::string& prefix = "") {
  std::string h(512, '\0');
  h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(100, 8, octal(0644, 8));
  h.replace(124, 12, octal(size, 12));
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(345, std::min<size_t>(prefix.size(), 155), prefix.substr(0, 155));
  return with_checksum(h);
}

std::string padded(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string entry(const std::string& name, char type, const std::string& data = "") {
  return header(name, type, data.size()) + padded(data);
}

std::string end_blocks() { return std::string(1024, '\0'); }

std::string pax_record(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) ++n;
  return std::to_string(n) + body;
}

struct GzipOptions {
  unsigned char flags = 0;
  bool fix_isize = true;
  uint32_t isize = 0;
  uint32_t crc_flip = 0;  // bits turned in the trailer's CRC-32
  std::string after;  // bytes after the trailer
};

GzipOptions with_flags(unsigned char flags) {
  GzipOptions o;
  o.flags = flags;
  return o;
}

GzipOptions with_isize(uint32_t isize) {
  GzipOptions o;
  o.fix_isize = false;
  o.isize = isize;
  return o;
}

GzipOptions followed_by(const std::string& after) {
  GzipOptions o;
  o.after = after;
  return o;
}

std::string stored_deflate(const std::string& data) {
  std::string out;
  size_t at = 0;
  do {
    size_t n = std::min<size_t>(data.size() - at, 65535);
    bool last = at + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += data.substr(at, n);
    at += n;
  } while (at < data.size());
  return out;
}

uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string gzip(const std::string& tar, const GzipOptions& o = {}) {
  std::string g = {'\x1f', '\x8b', '\x08', static_cast<char>(o.flags), 0, 0, 0, 0, 0, '\x03'};
  if (o.flags & 0x04) g += std::string("\x03\x00xyz", 5);
  if (o.flags & 0x08) g += std::string("python.tar\0", 11);
  if (o.flags & 0x10) g += std::string("a comment\0", 10);
  if (o.flags & 0x02) g += "\xAA\xBB";
  g += stored_deflate(tar);
  g += le32(crc32_of(tar) ^ o.crc_flip);
  g += le32(o.fix_isize ? static_cast<uint32_t>(tar.size()) : o.isize);
  return g + o.after;
}

// One scratch folder per test: the archive lies beside the destination folder "out".
class TarGz : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / "tolv_targz_test" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "out");
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(scratch_, ec);
    fs::remove(scratch_.parent_path(), ec);  // only when empty
  }

  int unpack_bytes(const std::string& archive_bytes) {
    write_all(scratch_ / "a.tar.gz", archive_bytes);
    return unpack_file(utf8(scratch_ / "a.tar.gz"));
  }
  int unpack_file(const std::string& archive) {
    archive_ = archive;
    message_[0] = 0;
    return unpack_tar_gz(archive.c_str(), utf8(scratch_ / "out").c_str(), message_, sizeof message_);
  }
  std::string message() const { return message_; }
  std::string archive_path() const { return utf8(scratch_ / "a.tar.gz"); }
  std::map<std::string, std::string> out_tree() const { return tree(scratch_ / "out"); }

  fs::path scratch_;
  std::string archive_;
  char message_[kMessageBytes];
};

// --- archives written by other tools ---

TEST_F(TarGz, MatchesGnuTarOnOutsideArchives) {
  for (const char* name : {"ustar", "pax", "gnu", "pytarfile"}) {
    SCOPED_TRACE(name);
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    const fs::path dir = from_utf8(fixtures_dir());
    ASSERT_EQ(unpack_file(utf8(dir / (std::string(name) + ".tar.gz"))), 0) << message();

    std::set<std::string> links;
    std::istringstream list(read_all(dir / "links" / (std::string(name) + ".txt")));
    for (std::string line; std::getline(list, line);) links.insert(line);
    ASSERT_EQ(links.size(), 2u);

    auto want = tree(dir / "ref" / name);
    for (const auto& l : links) want.erase(l);  // GNU tar makes links; we make no file for them
    auto got = out_tree();
    EXPECT_EQ(got, want);
    EXPECT_GT(got.size(), 10u);
  }
}

// --- names ---

TEST(TarNames, ReadOctal) {
  struct Case { std::string field; uint64_t want; } cases[] = {
      {std::string("0000644\0", 8), 0644},
      {std::string("  755 \0", 7), 0755},
      {std::string("\0\0 17", 5), 017},
      {std::string("        ", 8), 0},
      {std::string("12389", 5), 0123},               // stops at the first non-octal digit
      {std::string("777777777777", 12), 0777777777777ull},  // all 12 bytes, no terminator
      {std::string("\x80\0\0\0\0\0\0\0\0\0\x01\0", 12), 256},  // GNU base-256
      {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), 1ull << 33},
  };
  for (const auto& c : cases) EXPECT_EQ(read_octal(c.field.data(), c.field.size()), c.want) << c.field;
  EXPECT_EQ(read_octal("777", 2), 077u);  // never past the width
  uint64_t v;
  EXPECT_FALSE(read_tar_number("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12, &v));  // negative
  EXPECT_FALSE(read_tar_number("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12, &v));  // past 64 bits
}

TEST(TarNames, PathSafety) {
  const char* bad[] = {
      "", "../x", "a/../../x", "C:/x", "a:b", "/x", "\\x", "..", "a/..", "a\\..\\x",
      // Windows drops a final dot or blank: the file would land under another name.
      "name.", "dir./f", "a ", "dir /f", "...", "a/.../b", "a..",
      // Device names, in any case, with or without an extension, anywhere in the path.
      "CON", "con", "a/Con/b", "nul.txt", "x/NUL.tar.gz", "AUX", "PRN", "CON .txt", "CONIN$", "conout$.x",
      "COM0", "com9.log", "LPT1", "x/lpt5/y", "COM\xC2\xB9", "lpt\xC2\xB2.txt", "COM\xC2\xB3/x"};
  for (const char* name : bad) EXPECT_FALSE(tar_path_is_safe(name)) << name;
  const char* good[] = {"./python/python.exe", "python//Lib/x.py", "..a", ".hidden", "x", "a/./b",
                        "CONSOLE", "COM10", "LPT", "COMx", "nul_", "xcon.txt", "con_.txt", "auxiliary.py",
                        "COM\xC2\xB5", "COM\xC2\xB9" "0", "a.b/c.d"};
  for (const char* name : good) EXPECT_TRUE(tar_path_is_safe(name)) << name;
}

TEST_F(TarGz, UnsafeNameRefusedAfterEarlierEntries) {
  struct Case { const char* name; char type; } cases[] = {
      {"../x", '0'}, {"a/../../x", '0'}, {"C:/x", '0'}, {"a:b", '0'}, {"/x", '0'}, {"\\x", '0'},
      {"a/CON", '0'}, {"d/nul.txt", '0'}, {"d/COM\xC2\xB9.log", '0'}, {"d/LPT1/", '5'},
      {"dir./f", '0'}, {"d/f ", '0'}, {"d/aux/link", '2'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    std::string tar = entry("first.txt", '0', "kept") + entry(c.name, c.type, c.type == '0' ? "evil" : "") +
                      entry("after.txt", '0', "x") + end_blocks();
    EXPECT_EQ(unpack_bytes(gzip(tar)), -1);
    std::string shown = c.name;
    while (!shown.empty() && shown.back() == '/') shown.pop_back();
    EXPECT_EQ(message(), archive_path() + " holds a file outside its folder: " + shown);
    // Nothing of the refused entry, not even its folders, and what came before it is gone again.
    EXPECT_EQ(out_tree(), (std::map<std::string, std::string>{}));
    // Nothing beside the destination either.
    std::set<std::string> scratch;
    for (const auto& e : fs::directory_iterator(scratch_)) scratch.insert(utf8(e.path().filename()));
    EXPECT_EQ(scratch, (std::set<std::string>{"a.tar.gz", "out"}));
  }
}

TEST_F(TarGz, OddButSafeNames) {
  std::string tar = entry("./python/python.exe", '0', "exe") + entry("python//Lib/x.py", '0', "x") +
                    entry("dir/", '0', "a file") +
                    entry("s/t/link", '2') + header("n", '0', 3, "pre/fix") + padded("pfx") + end_blocks();
  ASSERT_EQ(unpack_bytes(gzip(tar)), 0) << message();
  std::map<std::string, std::string> want = {
      {"python", "<dir>"}, {"python/python.exe", "exe"}, {"python/Lib", "<dir>"}, {"python/Lib/x.py", "x"},
      {"dir", "a file"},  // a regular file named dir/ is the file dir
      {"s", "<dir>"}, {"s/t", "<dir>"},                         // a symlink: its folders, no file
      {"pre", "<dir>"}, {"pre/fix", "<dir>"}, {"pre/fix/n", "pfx"}};
  EXPECT_EQ(out_tree(), want);
}

// --- pax and GNU long names ---

TEST_F(TarGz, PendingNameIsTakenByTheNextHeaderWhateverItsKind) {
  std::string pax = pax_record("mtime", "1.5") + pax_record("path", "long/name.txt");
  std::string tar = entry("PaxHeader", 'x', pax) + entry("ignored", '0', "one") +       // pax names a file
                    entry("PaxHeader", 'x', pax_record("path", "lost")) + entry("glob", 'g', "") +
                    entry("own.txt", '0', "two") +                                    // "g" took the name
                    entry("././@LongLink", 'L', std::string("gnu/long.txt\0junk", 17)) +
                    entry("cut", '0', "three") + end_blocks();
  ASSERT_EQ(unpack_bytes(gzip(tar)), 0) << message();
  std::map<std::string, std::string> want = {{"long", "<dir>"}, {"long/name.txt", "one"}, {"own.txt", "two"},
                                             {"gnu", "<dir>"}, {"gnu/long.txt", "three"}};
  EXPECT_EQ(out_tree(), want);
}

TEST(PaxRecords, NeverReadOutsideTheRecordOrData) {
  struct Case { std::string data; bool found; std::string name; } cases[] = {
      {pax_record("path", "a/b"), true, "a/b"},
      {pax_record("path", "first") + pax_record("path", "second"), true, "second"},
      {pax_record("linkpath", "x") + pax_record("size", "12"), false, ""},
      {"30 path=beyond the data\n", false, ""},  // length runs past the end
      {"0 path=x\n", false, ""},
      {"-5 path=x\n", false, ""},
      {"6 path=x\n", false, ""},                // record ends inside the keyword
      {"7 path=x\n", false, ""},                // record ends at "=": no room for the line feed
      {"8 path=\n", true, ""},                  // an empty value
      {"11path=x\n", false, ""},                // no blank at all
      {"5 ab\n" "8 path=", false, ""},         // second record cut at the data's end
      {"99999999999999999999999 path=x\n", false, ""},
  };
  for (const auto& c : cases) {
    // An exact-size heap copy, so that a read past the end trips the address sanitizer.
    std::vector<char> data(c.data.begin(), c.data.end());
    char name[16] = "unchanged";
    bool found = read_pax_path(data.data(), data.size(), name, sizeof name);
    EXPECT_EQ(found, c.found) << c.data;
    if (c.found) {
      EXPECT_EQ(std::string(name), c.name) << c.data;
    }
  }
  std::string long_value(5000, 'v');
  std::string rec = pax_record("path", long_value);
  std::vector<char> big(kUtf8PathBytes);
  ASSERT_TRUE(read_pax_path(rec.data(), rec.size(), big.data(), big.size()));
  EXPECT_EQ(std::string(big.data()), std::string(4095, 'v'));
}

// --- short, empty, cut and damaged archives ---

TEST_F(TarGz, ArchiveShapes) {
  const std::string one_file = entry("f.txt", '0', "data") + end_blocks();
  std::string fname_unterminated = {'\x1f', '\x8b', '\x08', '\x08', 0, 0, 0, 0, 0, 3};
  fname_unterminated += std::string(20, 'n');
  std::string damaged = gzip(one_file);
  damaged[10] = '\x07';  // final block of the reserved type
  // The stream stops inside big.bin's data: what came whole before it is written, big.bin
  // is not, even in part.
  std::string cut = gzip(entry("a.txt", '0', "aaa") + entry("big.bin", '0', std::string(4000, 'b')) + end_blocks());
  cut.resize(cut.size() - 3000);
  std::string cut_entry = entry("big.bin", '0', std::string(2000, 'b'));
  cut_entry.resize(1024);
  GzipOptions bad_crc;
  bad_crc.crc_flip = 0x100;
  std::string second_bad = gzip(entry("g.txt", '0', "g") + end_blocks());
  second_bad[second_bad.size() - 6] ^= 1;  // its CRC-32
  const std::string damaged_text = " couldn't be unpacked (its data is damaged)";
  const std::map<std::string, std::string> f_only = {{"f.txt", "data"}};

  struct Case { const char* what; std::string bytes; int rc; std::string message; std::map<std::string, std::string> files; };
  const std::string a = archive_path();
  Case cases[] = {
      {"18 bytes", std::string(18, '\x1f'), -1, a + " is empty", {}},
      {"wrong magic", std::string(64, 'x'), -1, a + " isn't a .tar.gz", {}},
      {"not deflate", std::string("\x1f\x8b\x07") + std::string(40, 0), -1, a + " isn't a .tar.gz", {}},
      {"FNAME without end", fname_unterminated, -1, a + " is cut short", {}},
      {"damaged deflate", damaged, -1, a + " couldn't be unpacked (its data is damaged)", {}},
      {"deflate cut before the final block", cut, -1, a + damaged_text, {}},
      {"deflate of nothing", gzip(""), -1, a + " couldn't be unpacked (its data is damaged)", {}},
      {"tar under one block", gzip(std::string(100, 'z')), 0, "", {}},
      {"entry data cut", gzip(cut_entry), -1, a + " is cut short", {}},
      {"no end-of-archive blocks", gzip(entry("f.txt", '0', "data")), 0, "", {{"f.txt", "data"}}},
      {"every gzip header field", gzip(one_file, with_flags(0x1E)), 0, "", f_only},
      // The trailer is checked, as gzip checks it: a mismatch is damage.
      {"ISIZE says 0", gzip(one_file, with_isize(0)), -1, a + damaged_text, {}},
      {"ISIZE too small", gzip(one_file, with_isize(5)), -1, a + damaged_text, {}},
      {"ISIZE too large", gzip(one_file, with_isize(1u << 20)), -1, a + damaged_text, {}},
      {"CRC-32 wrong", gzip(one_file, bad_crc), -1, a + damaged_text, {}},
      {"trailer cut", gzip(one_file).substr(0, gzip(one_file).size() - 2), -1, a + damaged_text, {}},
      // Every member is read, as one stream of tar data.
      {"the tar split over two members", gzip(entry("f.txt", '0', "data"), followed_by(gzip(entry("g.txt", '0', "g") + end_blocks()))),
       0, "", {{"f.txt", "data"}, {"g.txt", "g"}}},
      {"a member after the end blocks", gzip(one_file, followed_by(gzip(entry("g.txt", '0', "g")))), 0, "", f_only},
      {"a later member damaged", gzip(entry("f.txt", '0', "data"), followed_by(second_bad)), -1, a + damaged_text, {}},
      {"a later member's header cut", gzip(one_file, followed_by("\x1f\x8b\x08")), -1, a + damaged_text, {}},
      {"bytes after the last member", gzip(one_file, followed_by("trailing junk")), 0, "", f_only},
      // After the end blocks, the padding of any tar program is read; more is refused.
      {"a record's padding after the end", gzip(one_file + std::string(512 << 10, '\0')), 0, "", f_only},
      {"megabytes after the end", gzip(one_file + std::string(3 << 20, '\0')), -1, a + " holds data after its end", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    EXPECT_EQ(unpack_bytes(c.bytes), c.rc);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(out_tree(), c.files);
  }
  EXPECT_EQ(unpack_file(utf8(scratch_ / "missing.tar.gz")), -1);
  EXPECT_EQ(message(), "couldn't open " + utf8(scratch_ / "missing.tar.gz") + ": " + strerror(ENOENT));
  // A large file is written as its data comes: the tar data ends inside it.
  std::string big = entry("big.bin", '0', std::string(3 << 20, 'b'));
  big.resize(2 << 20);
  EXPECT_EQ(unpack_bytes(gzip(big)), -1);
  EXPECT_EQ(message(), a + " is cut short");
}

// Headers as GNU tar reads them: what it unpacks is unpacked alike, what it stops at with an
// error is refused, and nothing is hidden in another entry's data.
TEST_F(TarGz, HeadersAsGnuTarReadsThem) {
  // 1,024 bytes of data that hold a tar entry of their own: read whole, they are blob.bin's.
  const std::string inner = padded(entry("smuggled.txt", '0', "S")) + std::string(1024 - 1024, '\0');
  const std::string blob = inner + std::string(1024 - inner.size(), 'x');
  std::string base256 = header("blob.bin", '0', 0);
  base256.replace(124, 12, std::string("\x80\0\0\0\0\0\0\0\0\0\x04\0", 12));
  base256 = with_checksum(base256);
  std::string negative = base256;
  negative[124] = '\xff';
  negative = with_checksum(negative);
  std::string bad_sum = header("c.txt", '0', 2);
  bad_sum[150] ^= 1;
  const std::string a_txt = entry("a.txt", '0', "A\n"), b_txt = entry("b.txt", '0', "B\n") + end_blocks();
  const std::string damaged = archive_path() + " couldn't be unpacked (its data is damaged)";
  struct Case { const char* what; std::string tar; int rc; std::string message; std::map<std::string, std::string> files; };
  const Case cases[] = {
      {"base-256 size", base256 + blob + b_txt, 0, "", {{"blob.bin", blob}, {"b.txt", "B\n"}}},
      {"pax size= over the header's", entry("PaxHeader", 'x', pax_record("size", "1024")) + header("blob.bin", '0', 0) + blob + b_txt,
       0, "", {{"blob.bin", blob}, {"b.txt", "B\n"}}},
      {"empty-name folder: '.'", a_txt + entry("", '5') + b_txt, 0, "", {{"a.txt", "A\n"}, {"b.txt", "B\n"}}},
      {"empty-name file", a_txt + entry("", '0', "E\n") + b_txt, -1, archive_path() + " holds a file without a name", {}},
      {"bad header checksum", a_txt + bad_sum + padded("C\n") + b_txt, -1, damaged, {}},
      {"negative base-256 size", a_txt + negative + blob + b_txt, -1, damaged, {}},
      {"pax size= no number", entry("PaxHeader", 'x', pax_record("size", "12x")) + a_txt + b_txt, -1, damaged, {}},
      {"pax header of 1 MiB", entry("PaxHeader", 'x', pax_record("comment", std::string(1 << 20, 'c'))) + b_txt, -1, damaged, {}},
      {"GNU long name of 1 MiB", entry("././@LongLink", 'L', std::string(1 << 20, 'n')) + b_txt, -1, damaged, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    EXPECT_EQ(unpack_bytes(gzip(c.tar)), c.rc);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(out_tree(), c.files);
  }
}

// Folders, links, devices and FIFOs carry no file: whatever data they claim is passed over,
// and a claim beyond the stream's end is a cut archive.
TEST_F(TarGz, EntriesWithoutFilesPassTheirDataOver) {
  for (char type : {'5', '1', '2', '3', '4', '6', 'V'}) {
    SCOPED_TRACE(type);
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    const std::string claim = header("d/entry", type, 3 << 20) + std::string(3 << 20, '\0');
    ASSERT_EQ(unpack_bytes(gzip(claim + entry("b.txt", '0', "B\n") + end_blocks())), 0) << message();
    EXPECT_EQ(out_tree().count("b.txt"), 1u);
    std::string cut = header("d/entry", type, 8ull << 30) + std::string(1 << 20, '\0');
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    EXPECT_EQ(unpack_bytes(gzip(entry("a.txt", '0', "A") + cut)), -1);
    EXPECT_EQ(message(), archive_path() + " is cut short");
    EXPECT_EQ(out_tree(), (std::map<std::string, std::string>{}));
  }
}

// A failed unpack takes away what it made, and only that: what was in the folder before stays.
TEST_F(TarGz, FailedUnpackRemovesWhatItMade) {
  fs::create_directories(scratch_ / "out" / "keep" / "inner");
  write_all(scratch_ / "out" / "keep" / "old.txt", "old");
  const std::string tar = entry("new/deep/a.txt", '0', "a") + entry("keep/b.txt", '0', "b") +
                          entry("keep/inner/c/", '5') + entry("keep/old.txt", '0', "replaced") +
                          entry("top.txt", '0', "t") + entry("../evil", '0', "e") + end_blocks();
  EXPECT_EQ(unpack_bytes(gzip(tar)), -1);
  EXPECT_EQ(out_tree(), (std::map<std::string, std::string>{
                            {"keep", "<dir>"}, {"keep/inner", "<dir>"}, {"keep/old.txt", "replaced"}}));
}

// The reason the system gives, not a guess: the disk is not full here. The first failure in
// the archive's order stands, and nothing after it is written.
TEST_F(TarGz, FileThatCantBeWritten) {
  fs::create_directories(scratch_ / "out" / "busy");  // a folder where the file should go
  std::string tar = entry("busy", '0', "x") + entry("later.txt", '0', "y") + entry("../evil", '0', "z") + end_blocks();
  ASSERT_EQ(unpack_bytes(gzip(tar)), -1);
  std::string path = utf8(scratch_ / "out") + "/busy";
#ifdef _WIN32
  // Windows' own words and number, not the run-time library's guess.
  for (char& ch : path) if (ch == '/') ch = '\\';
  const std::string said = "couldn't write " + path + ": ";
  EXPECT_EQ(message().substr(0, said.size()), said);
  EXPECT_EQ(message().substr(message().size() - 10), " (error 5)");
#else
  EXPECT_EQ(message(), "couldn't write " + path + ": " + strerror(EISDIR));
#endif
  // Whatever a writer made after the failed entry is gone again; what was there stays.
  EXPECT_EQ(out_tree(), (std::map<std::string, std::string>{{"busy", "<dir>"}}));
}

#ifndef _WIN32
// A device that is always full stands in for a full disk.
TEST_F(TarGz, FullDiskSaysSo) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  write_all(scratch_ / "a.tar.gz", gzip(entry("full", '0', std::string(5000, 'f')) + end_blocks()));
  message_[0] = 0;
  EXPECT_EQ(unpack_tar_gz(archive_path().c_str(), "/dev", message_, sizeof message_), -1);
  EXPECT_EQ(message(), "couldn't write /dev/full: is the disk full?");
}
#endif

// A small file system that fills midway through a file: the write that only partly fits is
// retried for its remainder, so the reason is the full disk's, not a guess of the run time's.
TEST_F(TarGz, SmallDiskFillsUp) {
  SmallDisk disk(utf8(scratch_ / "small"));
  if (disk.path().empty()) GTEST_SKIP() << "no small file system: " << disk.reason();
  write_all(scratch_ / "a.tar.gz",
            gzip(entry("python/", '5') + entry("python/big.bin", '0', std::string(12 << 20, 'b')) +
                 end_blocks()));
  const std::string dest = disk.path() + "/tools";
  message_[0] = 0;
  EXPECT_EQ(unpack_tar_gz(archive_path().c_str(), dest.c_str(), message_, sizeof message_), -1);
  std::string path = dest + "/python/big.bin";
#ifdef _WIN32
  for (char& ch : path) if (ch == '/') ch = '\\';
#endif
  EXPECT_EQ(message(), "couldn't write " + path + ": is the disk full?");
  std::error_code ec;
  fs::remove_all(from_utf8(dest), ec);
}

// Hundreds of entries and several MiB, so that headers, pax records and file data fall
// across every boundary of the unpacker's buffers, with the writers behind the inflater. want
// gets the tree it should give.
std::string large_tar(std::map<std::string, std::string>* want) {
  std::mt19937 rng(11);
  std::string tar;
  for (int i = 0; i < 400; ++i) {
    const std::string dir = "d" + std::to_string(i / 40);
    std::string name = dir + "/f" + std::to_string(i) + ".bin";
    if (i % 5 == 1) name = dir + "/" + std::string(120 + i % 50, 'p') + std::to_string(i);
    if (i % 311 == 7) name = "d0/f0.bin";  // a later entry replaces an earlier one
    size_t size = rng() % 3000;
    if (i % 97 == 3) size = 100000 + rng() % 400000;
    if (i == 200) size = 1500000;
    std::string data(size, '\0');
    for (size_t j = 0; j < size; ++j) data[j] = static_cast<char>('a' + (i * 7 + j * 13 + j / 509) % 26);
    if (i % 5 == 1) tar += entry("PaxHeader", 'x', pax_record("mtime", "1") + pax_record("path", name));
    else if (i % 7 == 2) tar += entry("././@LongLink", 'L', name + std::string(1, '\0'));
    tar += entry(i % 5 == 1 || i % 7 == 2 ? "ignored" : name, '0', data);
    (*want)[dir] = "<dir>";
    (*want)[name] = data;
  }
  return tar + end_blocks();
}

TEST_F(TarGz, LargeArchiveMatchesItsEntries) {
  std::map<std::string, std::string> want;
  const std::string tar = large_tar(&want);
  ASSERT_GT(tar.size(), 3u << 20);
  ASSERT_EQ(unpack_bytes(gzip(tar)), 0) << message();
  EXPECT_TRUE(out_tree() == want);
}

// A sink in memory, safe for several writers at once; open_file fails for one name.
struct MemorySink {
  std::mutex lock;
  std::map<std::string, std::string> files;  // relative path -> contents
  std::map<int, std::string> open;
  int next = 0;
  std::string refuse;
  static std::string relative(const char* path) {
    std::string r = strlen(path) > 5 ? std::string(path).substr(strlen("/out/")) : "";
    for (char& c : r) if (c == '\\') c = '/';
    return r;
  }
  std::set<std::string> folders;
  std::set<std::string> ever;  // every file opened, kept through a removal
  int folder_calls = 0;
  int lookups = 0;  // open_file asked whether a file was there
  std::string refuse_folder;
  static int make_dir(void* c, const char* path, bool* made) {
    auto* m = static_cast<MemorySink*>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    ++m->folder_calls;
    if (!m->refuse_folder.empty() && relative(path) == m->refuse_folder) return ENOTDIR;
    *made = m->folders.insert(path).second;
    return 0;
  }
  static int open_file(void* c, const char* path, int* handle, bool* made) {
    auto* m = static_cast<MemorySink*>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    if (made != nullptr) ++m->lookups, *made = m->files.count(relative(path)) == 0;
    if (relative(path) == m->refuse) return EACCES;
    m->files[relative(path)].clear();
    m->ever.insert(relative(path));
    m->open[*handle = ++m->next] = relative(path);
    return 0;
  }
  static int write_file(void* c, int handle, const void* data, size_t n) {
    auto* m = static_cast<MemorySink*>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    m->files[m->open.at(handle)].append(static_cast<const char*>(data), n);
    return 0;
  }
  static int close_file(void* c, int handle) {
    auto* m = static_cast<MemorySink*>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    m->open.erase(handle);
    return 0;
  }
  static int remove(void* c, const char* path) {
    auto* m = static_cast<MemorySink*>(c);
    std::lock_guard<std::mutex> hold(m->lock);
    std::string gone = path;
    for (char& ch : gone) if (ch == '\\') ch = '/';
    for (auto it = m->files.begin(); it != m->files.end();) {
      const std::string full = "/out/" + it->first;
      it = full == gone || full.rfind(gone + "/", 0) == 0 ? m->files.erase(it) : std::next(it);
    }
    return 0;
  }
  TarSink calls() {
    return TarSink{this, make_dir, open_file, write_file, close_file, remove};
  }
};

int64_t read_string(void* context, void* buffer, size_t count, uint64_t offset) {
  const std::string& bytes = *static_cast<const std::string*>(context);
  if (offset >= bytes.size()) return 0;
  const size_t n = std::min<size_t>(count, bytes.size() - offset);
  memcpy(buffer, bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

// However many threads make the files, or queues run in turn, the same files with the same
// contents, a name given twice keeps its later contents, and a failure is the first one in
// the archive's order with every entry before it made, then removed again.
TEST(TarWriters, EveryCountMakesTheSameTreeAndFailsAlike) {
  std::map<std::string, std::string> want;
  const std::string archive = gzip(large_tar(&want));
  std::map<std::string, std::string> files_wanted;
  for (const auto& [name, data] : want)
    if (data != "<dir>") files_wanted[name] = data;
  const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
  for (int writers : {0, 1, 2, 3, 4, 1 | kTarInTurn, 2 | kTarInTurn, 4 | kTarInTurn}) {
    MemorySink sink;
    const TarSink calls = sink.calls();
    char message[kMessageBytes] = "";
    EXPECT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", calls, writers, message, sizeof message), 0)
        << writers << ": " << message;
    EXPECT_TRUE(sink.files == files_wanted) << writers;
    EXPECT_TRUE(sink.open.empty()) << writers;

    MemorySink failing;
    failing.refuse = "d5/f200.bin";  // the 1.5 MB file, written in pieces
    const TarSink refusing = failing.calls();
    EXPECT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", refusing, writers, message, sizeof message), -1);
    std::string failed = "/out/d5/f200.bin";
#ifdef _WIN32
    for (char& c : failed) if (c == '/') c = '\\';
#endif
    EXPECT_EQ(std::string(message), "couldn't write " + failed + ": " + strerror(EACCES)) << writers;
    EXPECT_EQ(failing.ever.count("d4/f199.bin"), 1u) << writers;
    // and then removed again, with everything else the unpack made
    EXPECT_TRUE(failing.files.empty()) << writers;
    EXPECT_TRUE(failing.open.empty()) << writers;
  }
}

// A name that fits its own buffer but not the destination path behind the destination folder
// would be cut: to another name, one Windows changes again or one that ends in "..". Such an
// entry is refused like any other unsafe name; one that just fits is made whole.
TEST(TarWriters, NamesTheDestinationPathWouldCutAreRefused) {
  const std::string dest = "/out";  // the path is "/out/" + name, at most 4095 bytes
  struct Case {
    const char* what;
    std::string name;
    bool pax;  // the name in a pax header, else a GNU long name
    bool made;
  } cases[] = {
      {"cut after a dot", "d/" + std::string(4087, 'x') + ".txt", false, false},
      {"cut after ..", "d/" + std::string(4085, 'y') + "/..z", false, false},
      {"cut anywhere", std::string(4095, 'n'), false, false},
      {"over 4096 bytes, GNU", "d/" + std::string(5000, 'g') + "/tail.txt", false, false},
      {"over 4096 bytes, pax", "d/" + std::string(5000, 'p') + "/tail.txt", true, false},
      {"just fits", "d/" + std::string(4088, 'f'), false, true},
      {"just fits, pax", "d/" + std::string(4088, 'q'), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string named = c.pax ? entry("PaxHeader", 'x', pax_record("path", c.name))
                                    : entry("././@LongLink", 'L', c.name);
    const std::string archive =
        gzip(entry("first.txt", '0', "kept") + named + entry("short", '0', "data") + end_blocks());
    const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
    MemorySink sink;
    const TarSink calls = sink.calls();
    char message[kMessageBytes] = "";
    const int rc = unpack_tar_gz_from("a.tar.gz", input, dest.c_str(), calls, 0, message, sizeof message);
    if (c.made) {
      EXPECT_EQ(rc, 0) << message;
      EXPECT_TRUE(sink.files == (std::map<std::string, std::string>{{"first.txt", "kept"}, {c.name, "data"}}));
    } else {
      EXPECT_EQ(rc, -1);
      // Said so, with the name cut in its middle to fit: its start and its end both shown.
      const std::string m = message;
      const std::string said = "a.tar.gz holds a path that is too long: ";
      EXPECT_EQ(m.substr(0, said.size() + 2), said + c.name.substr(0, 2));
      EXPECT_NE(m.find("\xE2\x80\xA6"), std::string::npos);
      // (of a name over 4095 bytes, the end of the part that is held)
      const std::string held = c.name.substr(0, 4095);
      EXPECT_EQ(m.substr(m.size() - 4), held.substr(held.size() - 4));
      EXPECT_TRUE(sink.files.empty());
    }
  }
}

// Names that Windows takes for one file go to one writer thread, which writes them in the
// archive's order: the later entry wins whole, never mixed with the earlier one's bytes.
TEST(TarWriters, NamesThatFoldTogetherShareAWriter) {
  const char* const twins[][2] = {
      {"python/Lib/Encodings/UTF_8.py", "python/lib/encodings/utf_8.PY"},
      {"python/Lib/\xC3\x84rger.txt", "python/Lib/\xC3\xA4rger.txt"},            // U+00C4, U+00E4
      {"python/Lib/f\xC4\xB1le.py", "python/Lib/FILE.py"},                          // U+0131
      {"python\\Lib\\x.py", "python/Lib/x.py"},
      {"a/\xF0\x90\x90\x80.txt", "a/\xF0\x90\x90\xA8.txt"},                    // U+10400, U+10428
  };
  for (int lanes = 1; lanes <= 4; ++lanes)
    for (const auto& pair : twins)
      EXPECT_EQ(tar_writer_lane(pair[0], lanes), tar_writer_lane(pair[1], lanes)) << pair[0] << " " << lanes;
  // and the lanes are used: the names of a Python-like folder spread over both
  int used[2] = {0, 0};
  for (const char* name : {"abc.py", "ast.py", "base64.py", "bisect.py", "calendar.py", "cmd.py",
                           "codecs.py", "copy.py", "csv.py", "dis.py", "enum.py", "glob.py"})
    ++used[tar_writer_lane((std::string("python/Lib/") + name).c_str(), 2)];
  EXPECT_GT(used[0], 0);
  EXPECT_GT(used[1], 0);
}

// Two entries that name one file, however spelled, end with the later one's contents, as in
// GNU tar, even when the earlier one is large and another writer would be free first.
TEST(TarWriters, LaterEntryForOneFileWins) {
  const std::string big(3 << 20, 'A');
  for (const char* later : {"python/./x.txt", "python//x.txt", "./python/x.txt/"}) {
    const std::string archive = gzip(entry("python/x.txt", '0', big) + entry("python/y.txt", '0', "y") +
                                     entry(later, '0', "B\n") + end_blocks());
    const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
    for (int run = 0; run < 10; ++run)
      for (int writers : {2, 4}) {
        MemorySink sink;
        char message[kMessageBytes] = "";
        ASSERT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), writers, message, sizeof message), 0) << message;
        EXPECT_TRUE(sink.files == (std::map<std::string, std::string>{{"python/x.txt", "B\n"}, {"python/y.txt", "y"}}))
            << later << " " << writers;
      }
  }
}

// A name that may be Windows' short form of another is made only after every entry before it
// and before any after it, whichever writer holds the other name.
TEST(TarWriters, ShortNamesWaitForEveryWriter) {
  EXPECT_TRUE(tar_name_may_be_alias("python/LONGNA~1.TXT"));
  EXPECT_TRUE(tar_name_may_be_alias("PROGRA~2/x"));
  EXPECT_FALSE(tar_name_may_be_alias("python/backup~.txt"));
  EXPECT_FALSE(tar_name_may_be_alias("python/x.txt"));
  struct Order : MemorySink {
    std::vector<std::string> events;
    static int open(void* c, const char* path, int* handle, bool* made) {
      auto* o = static_cast<Order*>(c);
      { std::lock_guard<std::mutex> hold(o->lock); o->events.push_back("open " + relative(path)); }
      return MemorySink::open_file(c, path, handle, made);
    }
    static int close(void* c, int handle) {
      auto* o = static_cast<Order*>(c);
      { std::lock_guard<std::mutex> hold(o->lock); o->events.push_back("close " + o->MemorySink::open.at(handle)); }
      return MemorySink::close_file(c, handle);
    }
  };
  const std::string archive = gzip(entry("python/longname.txt", '0', std::string(3 << 20, 'L')) +
                                   entry("python/LONGNA~1.TXT", '0', "short") + entry("python/after.txt", '0', "x") +
                                   end_blocks());
  const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
  for (int writers : {2, 4, 2 | kTarInTurn}) {
    Order order;
    TarSink calls = order.calls();
    calls.open_file = Order::open;
    calls.close_file = Order::close;
    char message[kMessageBytes] = "";
    ASSERT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", calls, writers, message, sizeof message), 0) << message;
    auto at = [&](const std::string& e) { return std::find(order.events.begin(), order.events.end(), e) - order.events.begin(); };
    EXPECT_LT(at("close python/longname.txt"), at("open python/LONGNA~1.TXT")) << writers;
    EXPECT_LT(at("close python/LONGNA~1.TXT"), at("open python/after.txt")) << writers;
  }
}

// Each folder is made with one call, from a path the most folders deep there may be, and a
// file in a folder the unpack made is created without a look first; a path one folder deeper
// is refused before anything is made.
TEST(TarWriters, EachFolderIsMadeOnce) {
  std::string tar, path;
  for (int depth = 0; depth < 256; ++depth) {
    path += "d/";
    tar += entry("././@LongLink", 'L', path) + entry("ignored", '5');
    if (depth % 16 == 15) tar += entry("././@LongLink", 'L', path + "f.txt") + entry("ignored", '0', "f");
  }
  {
    const std::string deeper = gzip(entry("././@LongLink", 'L', path + "d/f.txt") + entry("ignored", '0', "f") + end_blocks());
    const TarGzInput input{const_cast<std::string*>(&deeper), deeper.size(), read_string};
    MemorySink sink;
    char message[kMessageBytes] = "";
    EXPECT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), 0, message, sizeof message), -1);
    EXPECT_EQ(std::string(message).rfind("a.tar.gz holds a path too many folders deep: d/d/", 0), 0u) << message;
    EXPECT_TRUE(sink.folders.empty() && sink.files.empty());
  }
  const std::string archive = gzip(tar + end_blocks());
  const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
  for (int writers : {0, 2}) {
    MemorySink sink;
    char message[kMessageBytes] = "";
    ASSERT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), writers, message, sizeof message), 0) << message;
    EXPECT_EQ(sink.folders.size(), 256u);
    EXPECT_LE(sink.folder_calls, 256 + 2 * writers) << writers;  // two lanes may both try one
    // (with two writers, one may meet a folder the other is making that moment, and look)
    if (writers == 0) {
      EXPECT_EQ(sink.lookups, 0);
    }
    EXPECT_EQ(sink.files.size(), 16u);
  }
}

// A raised cancel flag stops the unpack within one input buffer: "cancelled", nothing left.
TEST(TarGzCancel, StopsAtTheNextRead) {
  std::map<std::string, std::string> want;
  const std::string archive = gzip(large_tar(&want));
  struct Raising {
    const std::string* bytes;
    volatile int32_t* flag;
    int reads = 0;
  };
  volatile int32_t flag = 0;
  Raising raising{&archive, &flag};
  auto read = [](void* c, void* buffer, size_t count, uint64_t offset) -> int64_t {
    auto* r = static_cast<Raising*>(c);
    if (++r->reads == 3) *r->flag = 1;  // the player cancels while the unpack runs
    return read_string(const_cast<std::string*>(r->bytes), buffer, count, offset);
  };
  const TarGzInput input{&raising, archive.size(), read, &flag};
  for (int writers : {0, 2}) {
    flag = 0;
    raising.reads = 0;
    MemorySink sink;
    char message[kMessageBytes] = "";
    EXPECT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), writers, message, sizeof message), -1);
    EXPECT_EQ(std::string(message), "cancelled");
    EXPECT_LE(raising.reads, 3);
    EXPECT_TRUE(sink.files.empty());
  }
}

#ifdef __linux__
// Peak resident memory since the last reset (/proc/self/clear_refs), in MiB.
long peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A gzip member of head, zeros zero bytes and tail, compressed for real: megabytes of tar in
// kilobytes of archive, as a hostile archive has them.
std::string gzip_with_zeros(const std::string& head, uint64_t zeros, const std::string& tail) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
  const std::string block(1 << 20, '\0');
  uLong crc = crc32(0, nullptr, 0);
  auto feed = [&](const char* data, size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    char buffer[1 << 16];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
    feed(block.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&z);
  const uint64_t total = head.size() + zeros + tail.size();
  return out + le32(static_cast<uint32_t>(crc)) + le32(static_cast<uint32_t>(total));
}

// Whatever an entry claims, the unpack holds a few MiB: data of entries that make no file is
// passed over as it comes, long names and pax headers past a few hundred KiB are damage, and
// what follows the end is read only a little way.
TEST(TarMemory, HeldMemoryIsBoundedWhateverEntriesClaim) {
  if (!reset_peak()) GTEST_SKIP() << "the peak memory can't be reset here";
  const uint64_t claim = 128ull << 20;
  const std::string b_txt = entry("b.txt", '0', "B\n") + end_blocks();
  struct Case { const char* what; std::string archive; int rc; std::string message; } cases[] = {
      {"folder", gzip_with_zeros(header("d/", '5', claim), claim, b_txt), 0, ""},
      {"symbolic link", gzip_with_zeros(header("l", '2', claim), claim, b_txt), 0, ""},
      {"FIFO", gzip_with_zeros(header("f", '6', claim), claim, b_txt), 0, ""},
      {"GNU long name", gzip_with_zeros(header("././@LongLink", 'L', claim), claim, b_txt), -1,
       "a.tar.gz couldn't be unpacked (its data is damaged)"},
      {"pax header", gzip_with_zeros(header("PaxHeader", 'x', claim), claim, b_txt), -1,
       "a.tar.gz couldn't be unpacked (its data is damaged)"},
      {"folder claiming 8 GiB", gzip_with_zeros(header("d/", '5', 8ull << 30), claim, ""), -1, "a.tar.gz is cut short"},
      {"zeros after the end", gzip_with_zeros(b_txt, claim, ""), -1, "a.tar.gz holds data after its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TarGzInput input{const_cast<std::string*>(&c.archive), c.archive.size(), read_string};
    MemorySink sink;
    char message[kMessageBytes] = "";
    ASSERT_TRUE(reset_peak());
    const long before = peak_mib();
    EXPECT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), 2, message, sizeof message), c.rc);
    EXPECT_LT(peak_mib() - before, 64);
    EXPECT_EQ(std::string(message), c.message);
    if (c.rc == 0) {
      EXPECT_EQ(sink.files["b.txt"], "B\n");
    }
  }
}
#endif

// A message names a path of any length and keeps the system's reason after it: the path is
// cut in its middle to fit the caller's buffer, never the words.
TEST(TarMessages, KeepTheirReasonWhateverThePathsLength) {
  std::string deep = "python";
  for (int i = 0; i < 60; ++i) deep += "/" + std::string(60, 'f');
  deep += "/blocker";
  const std::string archive = gzip(entry("././@LongLink", 'L', deep + "/x.txt") + entry("ignored", '0', "x") + end_blocks());
  const TarGzInput input{const_cast<std::string*>(&archive), archive.size(), read_string};
  std::string shown = "/out/" + deep;
#ifdef _WIN32
  for (char& ch : shown) if (ch == '/') ch = '\\';
#endif
  for (size_t size : {kMessageBytes, kMessageSize}) {
    SCOPED_TRACE(size);
    MemorySink sink;
    sink.refuse_folder = deep;
    std::vector<char> message(size);
    ASSERT_EQ(unpack_tar_gz_from("a.tar.gz", input, "/out", sink.calls(), 2, message.data(), size), -1);
    const std::string m = message.data();
    const std::string said = "couldn't make the folder ", reason = std::string(": ") + strerror(ENOTDIR);
    EXPECT_EQ(m.substr(0, said.size() + 20), said + shown.substr(0, 20));
    EXPECT_EQ(m.substr(m.size() - reason.size() - 10), shown.substr(shown.size() - 10) + reason);
    EXPECT_NE(m.find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_LT(m.size(), size);
  }
}

TEST_F(TarGz, MessageIsCutToTheCallersBuffer) {
  char small[12];
  std::string archive = utf8(scratch_ / "missing.tar.gz");
  EXPECT_EQ(unpack_tar_gz(archive.c_str(), utf8(scratch_ / "out").c_str(), small, sizeof small), -1);
  EXPECT_EQ(std::string(small), "couldn't op");
  EXPECT_EQ(unpack_tar_gz(archive.c_str(), utf8(scratch_ / "out").c_str(), nullptr, 0), -1);
}

}  // namespace
