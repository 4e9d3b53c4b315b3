// The settings file's format, on streams: what a read finds and what a write leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/settings_format.h"
#include "tests/support/test_files.h"

namespace {

// A temporary stream holding text, rewound.
FILE* stream_of(const std::string& text) {
  FILE* f = scratch_stream();
  // The explicit size writes NUL bytes too, which LongLinesSurviveWritesWhole puts inside a line.
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// Reads the whole stream from its start, wherever the last write left it, and leaves it open for
// the caller to close.
std::string contents(FILE* f) {
  rewind(f);
  std::string s;
  // An int keeps EOF apart from a data byte 0xFF, which a char could confuse with it.
  int c;
  while ((c = getc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

// One settings text and the key looked up in it; value is compared only when found is true.
struct ReadCase {
  const char* name;
  std::string file;
  const char* key;
  bool found;
  std::string value;
};

TEST(SettingsFormat, ReadTable) {
  const std::string long_value(3000, 'v');
  const ReadCase cases[] = {
      {"last line of the key wins", "game_dir=A\nscale=2\ngame_dir=B\n", "game_dir", true, "B"},
      {"CR LF removed", "scale=3\r\n", "scale", true, "3"},
      {"several line ends removed", "scale=3\r\r\n", "scale", true, "3"},
      {"a longer key is another key", "scalex=4\n", "scale", false, ""},
      {"blank before = matches nothing", "scale =4\n", "scale", false, ""},
      {"value keeps its = signs", "game_dir=C:\\a=b=c\n", "game_dir", true, "C:\\a=b=c"},
      {"empty value is found", "game_dir=\n", "game_dir", true, ""},
      {"last line without line end", "x=1\nscale=5", "scale", true, "5"},
      {"a byte-order mark is not skipped", "\xEF\xBB\xBFscale=2\n", "scale", false, ""},
      {"UTF-8 value", "game_dir=C:\\J\xC3\xBCrgen\n", "game_dir", true, "C:\\J\xC3\xBCrgen"},
      {"long line is read whole", "game_dir=" + long_value + "\n", "game_dir", true,
       long_value.substr(0, 1039)},
      // The contract's 2047-byte pieces would make this tail a line of its own.
      {"tail of a long line is no line", "note=" + std::string(2042, 'n') + "scale=6\n", "scale",
       false, ""},
  };
  for (const auto& c : cases) {
    FILE* f = stream_of(c.file);
    // 1040 bytes hold 1039 characters and the terminator, which is why the table expects the
    // 3000-byte value cut to 1039.
    char out[1040] = "untouched";
    EXPECT_EQ(scan_setting(f, c.key, out, sizeof out), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(std::string(out), c.value) << c.name;
    }
    fclose(f);
  }
}

TEST(SettingsFormat, ReadCutsToCapacity) {
  FILE* f = stream_of("scale=123456789\r\n");
  // Room for four characters and the terminator: 123456789 comes back as 1234, and a cut value
  // still counts as found.
  char out[5];
  EXPECT_TRUE(scan_setting(f, "scale", out, sizeof out));
  EXPECT_STREQ(out, "1234");
  fclose(f);
  char none[4];
  // A null stream is an accepted input and reads as a key that isn't there.
  EXPECT_FALSE(scan_setting(nullptr, "scale", none, sizeof none));
}

// One write of key=value over an old file; want is the complete new file, so a lost, moved or
// altered line fails the case.
struct WriteCase {
  const char* name;
  const char* old_file;  // null: no settings file yet
  const char* key;
  const char* value;
  std::string want;
};

TEST(SettingsFormat, WriteTable) {
  const WriteCase cases[] = {
      {"no file yet", nullptr, "scale", "2", "scale=2\n"},
      {"every line of the key replaced, new one last", "game_dir=A\nscale=1\ngame_dir=B\n",
       "game_dir", "D", "scale=1\ngame_dir=D\n"},
      {"empty value", "scale=1\n", "game_dir", "", "scale=1\ngame_dir=\n"},
      {"hand-written last line gets its line feed", "scale=1", "game_dir", "C:\\g",
       "scale=1\ngame_dir=C:\\g\n"},
      {"carriage returns kept, new line bare", "scale=1\r\nother\r\n", "game_dir", "x",
       "scale=1\r\nother\r\ngame_dir=x\n"},
      {"lines of no key kept in order", "# hi\n\nzeta=1\nalpha\n", "scale", "4",
       "# hi\n\nzeta=1\nalpha\nscale=4\n"},
      {"a longer key is kept", "scalex=9\nscale=2\n", "scale", "3", "scalex=9\nscale=3\n"},
  };
  for (const auto& c : cases) {
    // With no old file the copy gets a null input and has to write the new line alone.
    FILE* in = c.old_file ? stream_of(c.old_file) : nullptr;
    FILE* out = scratch_stream();
    EXPECT_TRUE(copy_settings_with(in, out, c.key, c.value)) << c.name;
    EXPECT_EQ(contents(out), c.want) << c.name;
    if (in) fclose(in);
    fclose(out);
  }
}

// A hand-edited line beyond 2047 bytes survives a write of another key byte for byte, and
// so do NUL bytes inside a line.
TEST(SettingsFormat, LongLinesSurviveWritesWhole) {
  // The five bytes of "note=" come on top, so the shortest line here is 2051 bytes and the longest
  // 10005.
  for (size_t length : {2046u, 2047u, 2048u, 4095u, 4096u, 10000u}) {
    std::string line = "note=" + std::string(length, 'n');
    // Code that measured the line with strlen would stop after 100 bytes and lose the rest.
    line[100] = '\0';
    for (const char* end : {"\n", "\r\n", ""}) {
      std::string old_file = "scale=1\n" + line + end;
      FILE* in = stream_of(old_file);
      FILE* out = scratch_stream();
      ASSERT_TRUE(copy_settings_with(in, out, "game_dir", "G"));
      // A last line without an end gains a bare line feed, or the new setting would be joined to
      // it; a given end, CR LF included, stays as it was.
      std::string kept_end = *end ? end : "\n";
      EXPECT_EQ(contents(out), "scale=1\n" + line + kept_end + "game_dir=G\n")
          << length << " bytes, end " << (*end ? "given" : "missing");
      fclose(in);
      fclose(out);
    }
  }
}

TEST(SettingsFormat, LongLineOfTheKeyIsReplacedWhole) {
  // The line is 5009 bytes long. If only its first piece were dropped, the remaining g's would
  // show up ahead of scale=2.
  std::string old_file = "game_dir=" + std::string(5000, 'g') + "\nscale=2\n";
  FILE* in = stream_of(old_file);
  FILE* out = scratch_stream();
  ASSERT_TRUE(copy_settings_with(in, out, "game_dir", "short"));
  EXPECT_EQ(contents(out), "scale=2\ngame_dir=short\n");
  fclose(in);
  fclose(out);
}

}  // namespace
