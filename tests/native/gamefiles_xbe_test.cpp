// The build check: verdicts and every wording of its message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gamefiles/game_check.h"
#include "gamefiles/xbe_fields.h"
#include "gamefiles/xbe_layout.h"
#include "gamefiles/xbe_reference.h"
#include "gamefiles_scratch.h"
#include "xbe_writer.h"

using fixtures::XbeSpec;

namespace {

// Wanted both for input shorter than 376 bytes and for full-length input whose first bytes are
// wrong; neither case gets as far as a title, region or date.
const char kNotXbox[] =
    "Their default.xbe is not an Xbox program: the file is damaged, or it is not the game's.";

// Takes the version and date of the file under test; the supported build's pair comes from
// kXbeReference, so the wanted text follows the reference table when that is updated. It applies
// when the version or the date differs, one alone being enough.
std::string na_message(unsigned version, const std::string& date) {
  return "These are Neon Tide Runner's files for North America, but not the build TOLV-PC is "
         "made from: their default.xbe is version " + std::to_string(version) + ", built " +
         date + ", where the standalone US disc's is version " +
         std::to_string(kXbeReference.version) + ", built " + kXbeReference.build_date +
         ". The TOLV on the Apex Circuit + TOLV combo disc (the copy that came with the Xbox) "
         "is a build like this.";
}

// The supported build's version and date with another layout: a changed file.
std::string changed_message() {
  // Needs no arguments, because this wording is wanted only when the file's version and date both
  // equal the reference's. With either one different, the same North American file gets na_message
  // instead.
  return "Their default.xbe has the version and build date of the standalone US disc's "
         "(version " + std::to_string(kXbeReference.version) + ", built " +
         kXbeReference.build_date +
         ") but not its layout: the file was changed (patched, damaged or cut short). Use an "
         "unmodified copy of the game's files.";
}

// The title is passed already formatted: "AB-007" when the id's top two bytes are capital letters,
// otherwise eight hexadecimal digits such as "61620007". A title name that is empty or can't be
// reached is passed as "?".
std::string other_game(const std::string& name, const std::string& title,
                       const std::string& date) {
  return "These are another game's files, not Neon Tide Runner's: their default.xbe is \"" +
         name + "\" (" + title + ", built " + date + ").";
}

// Returns the message and stores the verdict through the pointer, so a caller can compare both
// from one run.
std::string check(const std::vector<uint8_t>& bytes, int* verdict) {
  char message[1024];
  // Filling the buffer makes a message that was never written visible. The supported build is
  // expected to give "", which holds only if the check itself stores a terminator at the start.
  memset(message, 'x', sizeof message);
  *verdict = check_xbe_build(bytes.data(), bytes.size(), message, sizeof message);
  return message;
}

}  // namespace

// One row of the table: change edits a copy of the supported build's description before its bytes
// are made, and what labels a failed comparison.
struct XbeCase {
  const char* what;
  std::function<void(XbeSpec&)> change;
  int verdict;
  std::string message;
};

// Layout alone decides between 0 and 3; the identity fields only pick the wording. The title id
// comes first: with a foreign id, the title name separates a combo disc from another game. With
// the expected id the low three region bits choose, and for North America alone the version and
// date then separate na_message from changed_message. Rows testing a wording therefore also spoil
// a section, the base address or the length, since an intact layout would give an empty message.
TEST(CheckXbeBuild, VerdictAndMessageTable) {
  const std::string ref_date = kXbeReference.build_date;
  // A date that differs from the reference's, for rows where the build date has to show in the
  // message or must be ignored.
  const uint32_t t2003 = fixtures::timestamp_of_date("2003-10-01");
  const XbeCase cases[] = {
      {"the supported build", [](XbeSpec&) {}, 0, ""},
      {"same layout, everything else different",
       [=](XbeSpec& s) {
         // Every identity field is changed while sections and addresses stay as they were, so a
         // check that compared any of these fields would fail here.
         s.title_id = 0x12345678, s.region_flags = 4, s.version = 9, s.timestamp = t2003;
         s.title_name = u"Something Else";
       },
       0, ""},
      {"375 bytes", [](XbeSpec& s) { s.length = 375; }, 3, kNotXbox},
      {"376 bytes: headers cut off, explained by title and region",
       [](XbeSpec& s) { s.length = 376; }, 3,
       other_game("?", "00000000", ref_date)},
      {"sections past the bytes given: cut short", [](XbeSpec& s) { s.length = 0x5A0; }, 3,
       changed_message()},
      {"base address off", [](XbeSpec& s) { s.base_address = 0x11000; }, 3, changed_message()},
      {"10 sections", [](XbeSpec& s) { s.sections.pop_back(); }, 3, changed_message()},
      {"section headers below the base",
       [](XbeSpec& s) { s.section_headers_address = 0x100; }, 3, changed_message()},
      {"last row's raw size off, North America, other version",
       [=](XbeSpec& s) { s.sections[10].raw_size += 0x1000, s.version = 2, s.timestamp = t2003; },
       3, na_message(2, "2003-10-01")},
      {"North America, the supported version, another date",
       [=](XbeSpec& s) { s.sections[3].raw_size = 0, s.timestamp = t2003; }, 3,
       na_message(1, "2003-10-01")},
      {"North America, another version, the supported date",
       [](XbeSpec& s) { s.sections[3].raw_size = 0, s.version = 2; }, 3, na_message(2, ref_date)},
      {"first row's virtual address off, PAL",
       [](XbeSpec& s) { s.sections[0].virtual_address += 4, s.region_flags = 4; }, 3,
       "These are the files of a European (PAL) build of Neon Tide Runner (version 1, built " +
           ref_date + "), not of the standalone US disc."},
      {"Japan", [](XbeSpec& s) { s.sections[5].virtual_size = 0, s.region_flags = 2; }, 3,
       "These are the files of a Japanese-region build of Neon Tide Runner (version 1, built " +
           ref_date + "), not of the standalone US disc."},
      {"only the low three region bits choose",
       [](XbeSpec& s) { s.sections[2].raw_address = 0, s.region_flags = 0x80000001, s.version = 2; },
       3, na_message(2, ref_date)},
      {"North America + Japan is another build",
       [](XbeSpec& s) { s.sections[2].raw_address = 0, s.region_flags = 3; }, 3,
       "These are the files of another build of Neon Tide Runner (region North America + "
       "Japan, version 1, built " + ref_date + "), not of the standalone US disc."},
      {"no region", [](XbeSpec& s) { s.base_address = 0, s.region_flags = 0; }, 3,
       "These are the files of another build of Neon Tide Runner (region none given (00000000), "
       "version 1, built " + ref_date + "), not of the standalone US disc."},
      {"region 5",
       [](XbeSpec& s) { s.sections[8].raw_size = 1, s.region_flags = 5; }, 3,
       "These are the files of another build of Neon Tide Runner (region North America + Europe "
       "and the rest of the world (PAL), version 1, built " + ref_date +
           "), not of the standalone US disc."},
      {"NEON TIDE with the expected title id: its region's message",
       [](XbeSpec& s) { s.sections[1].raw_size = 1, s.title_name = u"NEON TIDE RUNNER", s.version = 2; },
       3, na_message(2, ref_date)},
      {"another title id, tolv in the name: combo disc",
       [](XbeSpec& s) {
         // The id reads as two letters and a number: 0x41 is 'A', 0x43 is 'C' and the low 16 bits
         // are 1, padded to three digits, giving AC-001. The changed raw size is what makes the
         // check compose a message at all.
         s.sections[1].raw_size = 1, s.title_id = 0x41430001, s.title_name = u"Apex Circuit + Tolv";
       },
       3,
       "This is a disc with more than Neon Tide Runner on it: its default.xbe is \"Apex Circuit "
       "+ Tolv\" (AC-001, built " + ref_date + "), not the game's own."},
      {"another title id, NEON TIDE in capitals: combo disc",
       [](XbeSpec& s) { s.base_address = 0, s.title_id = 0x41430002, s.title_name = u"XBOX NEON TIDE PACK"; }, 3,
       "This is a disc with more than Neon Tide Runner on it: its default.xbe is \"XBOX NEON "
       "TIDE PACK\" (AC-002, built " + ref_date + "), not the game's own."},
      {"another game",
       [=](XbeSpec& s) {
         // 0x41420007 splits into 'A', 'B' and 7, hence AB-007. The name holds neither wording
         // that marks a combo disc, so the file counts as another game.
         s.base_address = 0x20000, s.title_id = 0x41420007, s.title_name = u"Hover Tanks",
         s.timestamp = t2003;
       },
       3, other_game("Hover Tanks", "AB-007", "2003-10-01")},
      {"title number above 999",
       [](XbeSpec& s) { s.sections.clear(), s.title_id = 0x4142FFFF, s.title_name = u"X"; }, 3,
       other_game("X", "AB-65535", ref_date)},
      {"lower-case publisher code",
       [](XbeSpec& s) { s.sections.clear(), s.title_id = 0x61620007, s.title_name = u"X"; }, 3,
       other_game("X", "61620007", ref_date)},
      {"empty title name shows as ?",
       [](XbeSpec& s) { s.sections.clear(), s.title_id = 1, s.title_name = u""; }, 3,
       other_game("?", "00000001", ref_date)},
      {"40 characters, no terminator, units outside ASCII",
       [](XbeSpec& s) {
         // An id of 1 has no capital letters in its top bytes, so it is shown as 00000001.
         // Clearing the sections breaks the layout and leaves the certificate readable.
         s.sections.clear(), s.title_id = 1;
         s.title_name = u"\u00e9123456789012345678901234567890123456\u0001\u007f";
       },
       3, other_game("?123456789012345678901234567890123456??", "00000001", ref_date)},
      {"certificate past the bytes given",
       [](XbeSpec& s) { s.sections.clear(), s.certificate_address = s.base_address + 0x4000; }, 3,
       other_game("?", "00000000", ref_date)},
      {"certificate below the base",
       [](XbeSpec& s) { s.sections.clear(), s.certificate_address = 0x178; }, 3,
       other_game("?", "00000000", ref_date)},
  };
  for (const XbeCase& c : cases) {
    // A fresh description for each row keeps one row's edits from reaching the next.
    XbeSpec spec = fixtures::supported_xbe();
    c.change(spec);
    int verdict = -1;
    std::string message = check(fixtures::build_xbe(spec), &verdict);
    EXPECT_EQ(verdict, c.verdict) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
}

// Inputs that are refused by their first bytes or for having none at all.
TEST(CheckXbeBuild, ForeignBytes) {
  int verdict = -1;
  // 16384 bytes is far beyond the 376-byte minimum, so the refusal can't come from the length.
  std::vector<uint8_t> zeros(16384, 0);
  EXPECT_EQ(check(zeros, &verdict), kNotXbox);
  EXPECT_EQ(verdict, 3);
  std::vector<uint8_t> pe = fixtures::build_xbe(fixtures::supported_xbe());
  // Only the first two bytes differ from a file that passes, which shows that the signature is
  // tested before the layout can give 0.
  pe[0] = 'M', pe[1] = 'Z';
  EXPECT_EQ(check(pe, &verdict), kNotXbox);
  // Null data of size 0 must be refused without reading it, and with no buffer to write a message
  // to.
  EXPECT_EQ(check_xbe_build(nullptr, 0, nullptr, 0), 3);
}

// The verdict must not depend on the room for the message: callers may want the number only.
TEST(CheckXbeBuild, MessageBufferMayBeNullOrShort) {
  std::vector<uint8_t> good = fixtures::build_xbe(fixtures::supported_xbe());
  XbeSpec pal = fixtures::supported_xbe();
  // The region alone would leave the verdict at 0; the zeroed raw size is what makes this file
  // fail and gives it a message to cut.
  pal.region_flags = 4, pal.sections[0].raw_size = 0;
  std::vector<uint8_t> bad = fixtures::build_xbe(pal);
  EXPECT_EQ(check_xbe_build(good.data(), good.size(), nullptr, 0), 0);
  EXPECT_EQ(check_xbe_build(bad.data(), bad.size(), nullptr, 0), 3);
  char one = 'x';
  // A capacity of 0 forbids even the terminator, although the pointer is valid; the next check
  // sees that the byte kept its value.
  EXPECT_EQ(check_xbe_build(bad.data(), bad.size(), &one, 0), 3);
  EXPECT_EQ(one, 'x');
  // Twelve bytes hold eleven characters and the terminator, so the text stops after "These are t".
  char small[12];
  EXPECT_EQ(check_xbe_build(bad.data(), bad.size(), small, sizeof small), 3);
  EXPECT_STREQ(small, "These are t");
}

// Stamps are unsigned seconds since 1970. 86399 is the last second of the first day, 951782400
// falls on the leap day of 2000, and 0xFFFFFFFF must give 2106, where a signed reading would give
// a date before 1970.
TEST(FormatBuildDate, WholeUnsignedRange) {
  const struct { uint32_t stamp; const char* date; } cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},       {951782400, "2000-02-29"},
      {1014700000, "2002-02-26"}, {0x7FFFFFFF, "2038-01-19"},   {0xFFFFFFFF, "2106-02-07"},
  };
  for (const auto& c : cases) {
    char date[24];
    format_build_date(c.stamp, date, sizeof date);
    EXPECT_STREQ(date, c.date) << c.stamp;
  }
  // Dividing and multiplying by 86400 drops the time of day, and 43200 adds twelve hours. The
  // equality thus holds only if the fixture's stamps lie at noon.
  EXPECT_EQ(fixtures::timestamp_of_date("2002-03-14") / 86400 * 86400 + 43200,
            fixtures::timestamp_of_date("2002-03-14"));
}

// The steps share one folder and build on each other: empty, then a directory in the file's place,
// then a good file, then a changed one.
TEST(CheckFolderXbe, MissingDirectoryOrFile) {
  Scratch scratch("xbe_folder");
  const std::string dir = scratch.path("game");
  std::filesystem::create_directories(dir);
  char message[1024];
  EXPECT_EQ(check_folder_xbe(dir.c_str(), message, sizeof message), 2);
  EXPECT_EQ(std::string(message),
            "There is no default.xbe in " + dir +
                ", so it is not the game's folder: the game's has default.xbe and Media in it.");

  // A directory named default.xbe counts as no file. It has to be removed again before the next
  // step can write a file under that name.
  std::filesystem::create_directories(dir + "/default.xbe");
  EXPECT_EQ(check_folder_xbe(dir.c_str(), message, sizeof message), 2);
  std::filesystem::remove(dir + "/default.xbe");

  fixtures::write_bytes(dir + "/default.xbe", fixtures::build_xbe(fixtures::supported_xbe()));
  EXPECT_EQ(check_folder_xbe(dir.c_str(), message, sizeof message), 0);
  // The buffer still held the text of an earlier failure, so success has to clear it.
  EXPECT_STREQ(message, "");

  XbeSpec other = fixtures::supported_xbe();
  // Version, date and region stay the supported build's, so the spoiled section leads to
  // changed_message.
  other.sections[4].virtual_size = 0;
  std::vector<uint8_t> bytes = fixtures::build_xbe(other);
  bytes.resize(20000, 0xAA);  // more than the head the check reads
  fixtures::write_bytes(dir + "/default.xbe", bytes);
  EXPECT_EQ(check_folder_xbe(dir.c_str(), message, sizeof message), 3);
  EXPECT_EQ(std::string(message), changed_message());
}

// What `tolv-tool xbe-layout` prints for the supported build is the reference table's own
// source, so a verified disc's values can be pasted in place.
TEST(FormatXbeLayout, ReproducesTheReferenceSource) {
  const char* root = getenv("TOLV_SOURCE_DIR");
  // Stops the test here when the variable is unset, since building a std::string from a null
  // pointer is undefined.
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/gamefiles/xbe_reference.cpp");
  std::string source((std::istreambuf_iterator<char>(in)), {});
  size_t from = source.find("const XbeReference kXbeReference = {");
  ASSERT_NE(from, std::string::npos);
  // The block runs from the declaration to the first "};" that ends a line; the 3 takes in those
  // two characters and the line feed, which the printed text must also end with.
  const std::string block = source.substr(from, source.find("};\n", from) + 3 - from);

  std::vector<uint8_t> head = fixtures::build_xbe(fixtures::supported_xbe());
  char text[8192];
  // The return value is the number of section rows printed, 11 for the full table.
  EXPECT_EQ(format_xbe_layout(head.data(), head.size(), text, sizeof text), 11);
  EXPECT_EQ(std::string(text), block);

  // Headers of 56 bytes each start at 0x348 here, so 840 + 168 = 1008 bytes end exactly after the
  // third, and the count follows the bytes given.
  head.resize(0x348 + 56 * 3);  // only three section headers within the bytes given
  EXPECT_EQ(format_xbe_layout(head.data(), head.size(), text, sizeof text), 3);
}
