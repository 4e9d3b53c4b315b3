// The build runner's pure parts: quoting, the environment block, the line splitter, and the
// words for a start or an open an antivirus most likely stopped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/antivirus.h"
#include "setup/runner.h"

namespace {

// Checks the runner's text handling against small independent readers: command lines are split
// back into arguments, environment blocks are walked entry by entry, and the line splitter's
// output is collected through a callback. The expected text is written out as well, so an error
// shared by writer and reader would still show. The last two tests run error numbers through the
// wording functions and check both the text and the cases where the caller's buffer must stay as
// it was.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Units from 0x80 up become '?', one for each unit, so unexpected non-ASCII output shows as a
// mismatch instead of being cut to a byte that might look right.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The C run time's splitting of the arguments after the program name, written independently
// of the quoting code: 2n backslashes + quote give n and toggle quoting, 2n+1 + quote give n
// and a literal quote, other backslashes are literal; blanks and tabs outside quotes separate.
std::vector<std::string> crt_split(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Reached when only blanks were left, so trailing blanks add no argument. A quoted empty
    // string does add one: its quotes are consumed in the loop below and the still empty arg is
    // pushed.
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        // Half of the backslashes survive before a quote. With five of them, two are kept and the
        // odd one makes the quote literal; with four, two are kept and the quote only switches
        // quoting.
        arg.append(n / 2, '\\');
        if (n % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(n, '\\');
        // The test is repeated because the backslashes just consumed may have been the end of the
        // line or may stand before an unquoted blank that ends the argument. Without backslashes
        // the loop condition has already held for this character, so each round moves on.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// Appends at position 0 of an empty line, so the result is the quoted form alone, with no
// separating blank before it.
std::string quoted(const std::string& arg) {
  char16_t line[256];
  line[0] = 0;
  std::u16string w = u16(arg);
  append_argument(line, 0, 256, w.c_str());
  return narrow(line);
}

// Each entry ends in a zero, and the length plus one steps over it to the next. An empty entry
// ends the walk, so a block that starts with a zero gives an empty list.
std::vector<std::string> block_entries(const char16_t* block) {
  std::vector<std::string> out;
  for (const char16_t* p = block; *p; p += std::char_traits<char16_t>::length(p) + 1)
    out.push_back(narrow(p));
  return out;
}

// Collects what the splitter delivers. The callback is static so that it fits a plain function
// pointer, and the object travels as the context. Each line is copied as a C string, so it is
// stored up to its first zero byte.
struct Lines {
  std::vector<std::string> got;
  static void take(void* context, const char* line) {
    static_cast<Lines*>(context)->got.push_back(line);
  }
};

}  // namespace

TEST(RunnerQuoting, ArgumentsRoundTripThroughTheRunTimesSplitting) {
  // Quotes are expected only around an empty argument or one with a blank, a tab or a quote.
  // Backslashes at the end are doubled only inside such quotes, since they would otherwise escape
  // the closing one: "C:\with blank\" gains a backslash, "C:\no_blank\" stays as it is.
  struct Case { std::string arg, want; } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\with blank\\", "\"C:\\with blank\\\\\""},
      {"C:\\no_blank\\", "C:\\no_blank\\"},
      {"C:\\two\\\\ trailing\\\\", "\"C:\\two\\\\ trailing\\\\\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two backslashes before a quote become five
      {"a\\\"", "\"a\\\\\\\"\""},
      {"\"", "\"\\\"\""},
      {"mid\\dle", "mid\\dle"},
      {"x\\\\ y", "\"x\\\\ y\""},
  };
  std::vector<std::string> all;
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.arg), c.want) << c.arg;
    EXPECT_EQ(crt_split("prog " + c.want), (std::vector<std::string>{"prog", c.arg})) << c.arg;
    all.push_back(c.arg);
  }
  // All of them on one line, as run_child writes it.
  std::vector<const char*> argv = {"C:\\py thon\\python.exe"};
  for (const auto& a : all) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<char16_t> line(kCommandLineUnits);
  ASSERT_EQ(build_command_line(argv.data(), line.data(), line.size()), 0);
  std::vector<std::string> split = crt_split(narrow(line.data()));
  // One more than the arguments, for the program's own path, which has a blank and so must be
  // quoted too. The loop below indexes by this count, and a single badly quoted argument would
  // shift or merge those after it.
  ASSERT_EQ(split.size(), all.size() + 1);
  EXPECT_EQ(split[0], "C:\\py thon\\python.exe");
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(split[i + 1], all[i]);
}

TEST(RunnerQuoting, CommandLineIsCutToItsBufferAndTerminated) {
  const char* argv[] = {"abc", "defgh", nullptr};
  // "abc defgh" needs nine units and a terminator. Eight units hold "abc def" and the terminator,
  // and the cut still returns 0, so a caller can't learn of it from the result.
  char16_t small[8];
  ASSERT_EQ(build_command_line(argv, small, 8), 0);
  EXPECT_EQ(narrow(small), "abc def");
  std::string huge(40000, 'h');
  const char* big[] = {"p", huge.c_str(), "tail", nullptr};
  // Filled with 'x' because a fresh vector holds zeros: the terminator found in the last unit must
  // then have been written by the call.
  std::vector<char16_t> line(kCommandLineUnits, u'x');
  ASSERT_EQ(build_command_line(big, line.data(), line.size()), 0);
  EXPECT_EQ(std::char_traits<char16_t>::length(line.data()), kCommandLineUnits - 1);
  EXPECT_EQ(line[kCommandLineUnits - 1], 0);
}

TEST(RunnerText, Utf16Copies) {
  // Every byte that can't be part of a valid sequence becomes its own U+FFFD: the cut euro sign
  // gives two, the overlong zero two and the encoded surrogate three. A four-byte character
  // becomes a surrogate pair. The literal with \xff is split in two because a following b would be
  // read as another hex digit.
  struct Case { const char* utf8; std::u16string want; } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"a\xff" "b", u"a\ufffdb"},
      {"\xe2\x82", u"\ufffd\ufffd"},
      {"\xc0\x80", u"\ufffd\ufffd"},
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    char16_t* w = utf16_copy(c.utf8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), c.want) << c.utf8;
    // The copy belongs to the caller and is released with free.
    free(w);
  }
}

TEST(RunnerEnvironment, BuildScriptGetsTheTenVariablesSorted) {
  BuildEnvironment env;
  build_environment(&env, "C:\\Windows", "D:\\a b\\build\\tmp", 8);
  char16_t* block = build_environment_block(env.list);
  ASSERT_NE(block, nullptr);
  // Sorted without regard to case, which puts SystemRoot between PATH and TEMP and windir last.
  // PATH holds the system folder alone, and the profile and temporary folders all point into the
  // build's own folder.
  std::vector<std::string> want = {
      "APPDATA=D:\\a b\\build\\tmp", "LOCALAPPDATA=D:\\a b\\build\\tmp",
      "NUMBER_OF_PROCESSORS=8",      "PATH=C:\\Windows\\System32",
      "SystemRoot=C:\\Windows",      "TEMP=D:\\a b\\build\\tmp",
      "TMP=D:\\a b\\build\\tmp",     "TMPDIR=D:\\a b\\build\\tmp",
      "USERPROFILE=D:\\a b\\build\\tmp", "windir=C:\\Windows"};
  EXPECT_EQ(block_entries(block), want);
  size_t units = 0;
  for (const auto& e : want) units += e.size() + 1;
  // The index just past the last entry's terminator. A second zero must stand there, as it is what
  // marks the end of the block.
  EXPECT_EQ(block[units], 0);
  free(block);
}

TEST(RunnerEnvironment, OrderAndLimits) {
  // The order is that of the whole lower-cased entry: "A=1" comes before "A=10", so the value
  // takes part as well as the name.
  struct Case { const char* a; const char* b; int want; } cases[] = {
      {"TMP=x", "TMPDIR=x", -1},
      {"a_=1", "AB=1", -1},  // folded to lower case, '_' sorts before 'b'
      {"Path=1", "PATH=1", 0},
      {"windir=C", "USERPROFILE=C", 1},
      {"A=1", "A=10", -1},
  };
  for (const auto& c : cases) {
    char16_t* a = utf16_copy(c.a);
    char16_t* b = utf16_copy(c.b);
    int got = compare_environment(a, b);
    // Reduced to -1, 0 or 1 because only the sign of the result is relied on.
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want) << c.a << " vs " << c.b;
    free(a);
    free(b);
  }
  // Only the first 63 entries count; an empty list still makes a valid block.
  std::vector<std::string> names;
  // Names V100 to V169 have equal length, so sorting keeps the order in which they are made. The
  // 63rd is V162, which shows that the first entries of the list are kept and the last seven
  // dropped.
  for (int i = 0; i < 70; ++i) names.push_back("V" + std::to_string(100 + i) + "=1");
  std::vector<const char*> list;
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  char16_t* block = build_environment_block(list.data());
  ASSERT_NE(block, nullptr);
  std::vector<std::string> got = block_entries(block);
  EXPECT_EQ(got.size(), 63u);
  EXPECT_EQ(got.back(), "V162=1");
  free(block);
  const char* none[] = {nullptr};
  block = build_environment_block(none);
  ASSERT_NE(block, nullptr);
  // Two zeros even with no entries: one for an empty string and one for the end of the block.
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 0);
  free(block);
}

TEST(RunnerLines, SplitAsTheChildPrintsThem) {
  // A line is delivered at a line feed or once 4095 bytes are gathered. A line feed right after a
  // full line ends that line and adds no empty one, so 4095 bytes and a line feed give one line,
  // 4096 give two. Carriage returns vanish wherever they stand, so a lone one gives no line while
  // a lone line feed gives an empty one.
  struct Case { std::vector<std::string> chunks; std::vector<std::string> want; } cases[] = {
      {{"a\r\nb"}, {"a", "b"}},
      {{"a\n\nb\n"}, {"a", "", "b"}},
      {{std::string(5000, 'x')}, {std::string(4095, 'x'), std::string(905, 'x')}},
      {{std::string(4095, 'x') + "\n"}, {std::string(4095, 'x')}},
      {{std::string(4095, 'x') + "\r\n"}, {std::string(4095, 'x')}},
      {{std::string(4096, 'x') + "\n"}, {std::string(4095, 'x'), "x"}},
      {{std::string(8190, 'y')}, {std::string(4095, 'y'), std::string(4095, 'y')}},
      {{"a", "b\r", "\nc"}, {"ab", "c"}},
      {{"x\ry\rz\n"}, {"xyz"}},
      {{"\r"}, {}},
      {{""}, {}},
      {{"\n"}, {""}},
  };
  for (const auto& c : cases) {
    Lines lines;
    LineSplitter splitter;
    line_splitter_init(&splitter, Lines::take, &lines);
    // One call for each chunk, so a line or a CR LF pair may be split between two calls, as in
    // "b\r" and "\nc".
    for (const auto& chunk : c.chunks) line_splitter_feed(&splitter, chunk.data(), chunk.size());
    // Delivers what came after the last line feed; with nothing pending it adds no line.
    line_splitter_finish(&splitter);
    EXPECT_EQ(lines.got, c.want) << c.chunks[0].substr(0, 20);
  }
  // Binary output with zero bytes and every other byte value: no line exceeds 4095 bytes.
  std::string binary;
  // 7919 is odd, so every run of 256 steps produces each byte value once. The largest product is
  // about 158 million and fits an int.
  for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  Lines lines;
  LineSplitter splitter;
  line_splitter_init(&splitter, Lines::take, &lines);
  line_splitter_feed(&splitter, binary.data(), binary.size());
  line_splitter_finish(&splitter);
  EXPECT_FALSE(lines.got.empty());
  for (const auto& l : lines.got) EXPECT_LE(l.size(), 4095u);
}

// Which start or open failures are told as an antivirus's doing, and the words for each file.
TEST(AntivirusWords, ChosenByErrorAndFile) {
  const std::string advice =
      "; add the folder that holds TOLV-PC.exe to the antivirus's exclusions and start TOLV-PC again";
  // Errors 225 and 226 count whatever else is known, the first worded as blocked and the second as
  // removed. Errors 2 and 3 count only with written_here set, since a missing file says something
  // only if it was put there before.
  struct Case {
    unsigned long error;
    bool written_here;
    GuardedFile file;
    const char* clause;  // null: the ordinary text stays
  } cases[] = {
      {225, false, GuardedFile::tools_python, "an antivirus most likely blocked the tools' Python (P)"},
      {226, false, GuardedFile::tools_python, "an antivirus most likely removed the tools' Python (P)"},
      {2, true, GuardedFile::tools_python, "an antivirus most likely removed the tools' Python (P)"},
      {3, true, GuardedFile::engine, "an antivirus most likely removed the engine (P)"},
      {225, false, GuardedFile::engine, "an antivirus most likely blocked the engine (P)"},
      {226, true, GuardedFile::game_file, "an antivirus most likely removed a file of the game (P)"},
      {225, false, GuardedFile::game_file, "an antivirus most likely blocked a file of the game (P)"},
      {2, false, GuardedFile::tools_python, nullptr},  // never there: not taken away
      {5, true, GuardedFile::engine, nullptr},         // access denied is no quarantine
      {193, true, GuardedFile::tools_python, nullptr},
      {0, true, GuardedFile::engine, nullptr},
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused error leaves the buffer alone, so a caller can fill in
    // its ordinary text first.
    char out[512] = "untouched";
    const int result = antivirus_clause(out, sizeof out, c.error, c.written_here, c.file, "P");
    EXPECT_EQ(result, c.clause ? 0 : -1) << c.error;
    EXPECT_EQ(std::string(out), c.clause ? std::string(c.clause) + advice : "untouched") << c.error;
    const char* sentence = antivirus_engine_message(c.error, c.written_here);
    // The engine's own sentence follows the same choice as the clause: it is null exactly where
    // the clause returned -1.
    EXPECT_EQ(sentence != nullptr, c.clause != nullptr) << c.error;
  }
  EXPECT_STREQ(antivirus_engine_message(225, false),
               "The engine (engine\\tolv_recomp.exe) could not be started: an antivirus most likely "
               "blocked it. Add the folder that holds TOLV-PC.exe to the antivirus's exclusions and "
               "start TOLV-PC again.");
  EXPECT_STREQ(antivirus_engine_message(2, true),
               "The engine (engine\\tolv_recomp.exe) is gone: an antivirus most likely removed it. "
               "Add the folder that holds TOLV-PC.exe to the antivirus's exclusions and start "
               "TOLV-PC again.");
}

// A start that Windows refused by policy: which protection is named, what the user is told to
// do, and the error number kept; every other error keeps its ordinary text.
TEST(PolicyWords, ChosenByError) {
  const std::string app_control =
      "Smart App Control or an App Control policy does not trust it";
  const std::string app_remedy =
      "allow it in Windows Security (App & browser control), or ask the PC's administrator to "
      "allow it";
  const std::string admin = "a policy of this PC's administrator does not allow it";
  const std::string admin_remedy = "ask the PC's administrator to allow it";
  struct Case {
    unsigned long error;
    PolicyBlock block;
  } cases[] = {
      {4551, PolicyBlock::kAppControl},   {577, PolicyBlock::kAppControl},
      {4556, PolicyBlock::kAppControl},   {4559, PolicyBlock::kAppControl},
      {4580, PolicyBlock::kAppControl},   {4582, PolicyBlock::kAppControl},
      {1260, PolicyBlock::kAdminPolicy},  {787, PolicyBlock::kAdminPolicy},
      {4550, PolicyBlock::kAdminPolicy},  {4552, PolicyBlock::kAdminPolicy},
      {4553, PolicyBlock::kAdminPolicy},  {4555, PolicyBlock::kAdminPolicy},
      {786, PolicyBlock::kNone},   // only audited: the start went ahead
      {1275, PolicyBlock::kNone},  // a driver, never a program we start
      {225, PolicyBlock::kNone},   // an antivirus's, worded as such
      {5, PolicyBlock::kNone},     {193, PolicyBlock::kNone},
      {4560, PolicyBlock::kNone},  {0, PolicyBlock::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy_block(c.error), c.block) << c.error;
    char clause[512] = "untouched";
    char sentence[512] = "untouched";
    // Both functions choose by the error number alone and must agree: 0 when they wrote their
    // text, -1 when the error is not a policy's.
    const int made = policy_clause(clause, sizeof clause, c.error, GuardedFile::tools_python, "P");
    const int told = policy_engine_message(sentence, sizeof sentence, c.error, "E");
    EXPECT_EQ(made, c.block == PolicyBlock::kNone ? -1 : 0) << c.error;
    EXPECT_EQ(told, made) << c.error;
    if (c.block == PolicyBlock::kNone) {
      EXPECT_STREQ(clause, "untouched");
      EXPECT_STREQ(sentence, "untouched");
      continue;
    }
    const bool app = c.block == PolicyBlock::kAppControl;
    const std::string number = std::to_string(c.error);
    // For 4551 this gives "Windows blocked the tools' Python (P) (error 4551): " followed by the
    // reason, a semicolon and the remedy. The sentence for the engine has the same parts but puts
    // the remedy in a paragraph of its own.
    EXPECT_EQ(std::string(clause), "Windows blocked the tools' Python (P) (error " + number +
                                       "): " + (app ? app_control : admin) + "; " +
                                       (app ? app_remedy : admin_remedy))
        << c.error;
    EXPECT_EQ(std::string(sentence), "Windows blocked the engine (E) from starting (error " +
                                         number + "): " + (app ? app_control : admin) +
                                         ".\n\nTo play, " + (app ? app_remedy : admin_remedy) + ".")
        << c.error;
    // The setup's one entry point words it the same, whatever else is known of the file.
    char through[512];
    // written_here is true here, the setting under which a missing file would be put down to an
    // antivirus; the policy's words must still come out unchanged.
    EXPECT_EQ(antivirus_clause(through, sizeof through, c.error, true, GuardedFile::tools_python, "P"), 0);
    EXPECT_STREQ(through, clause);
  }
}
