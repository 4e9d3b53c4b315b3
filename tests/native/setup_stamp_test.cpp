// Engine stamp, key=value files and the kit's command lines.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "setup/kit.h"
#include "common/sha256.h"
#include "setup/stamp.h"
#include "common/key_value.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder under the temp directory, named after the test, which stands for
// the root that the kit functions get. The folder is emptied before the test, so leftovers of a
// run that was cut off don't count, and removed after it.
class SetupStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tolv-stamp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // For tests that loop over cases: without it a stamp, log or identity record from one case would
  // still be there for the next.
  void fresh() {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // Replaces the whole file if it exists and creates the folders above it, so a test can name
  // nested kit paths directly.
  void put(const std::string& relative, const std::string& data) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  // A missing file reads as empty text, the same as an empty file. Tests that care about the
  // difference ask fs::exists.
  std::string read(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root() const { return root_.string(); }
  fs::path root_;
};

std::string digest_of_text(const std::string& text) {
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  sha256_update(&ctx, text.data(), text.size());
  char out[65];
  sha256_final_text(&ctx, out);
  return out;
}

// Rewrites the byte at offset in place and sets the write time back to what it was, as a tool
// that hides its edit would.
void rewrite_byte_keeping_write_time(const fs::path& path, long offset) {
#ifdef _WIN32
  // Share mode 0 keeps other handles out while the byte is changed. Read access is needed as well
  // as write, because the old byte is read first.
  HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  char byte = 0;
  DWORD n = 0;
  SetFilePointer(h, offset, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(h, &byte, 1, &n, nullptr) && n == 1);
  // Flipping this bit changes the case of an ASCII letter: 'e' (0x65) becomes 'E' (0x45), so
  // "engine B" turns into "Engine B" with its size unchanged.
  byte ^= 0x20;
  // The read moved the file pointer on by one, so it has to go back or the next byte would be
  // overwritten.
  SetFilePointer(h, offset, nullptr, FILE_BEGIN);
  ASSERT_TRUE(WriteFile(h, &byte, 1, &n, nullptr) && n == 1);
  // Has to come after the write, which would otherwise move the write time again. The null
  // arguments leave the creation and access times alone.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
#else
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte ^= 0x20;
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  // UTIME_OMIT leaves the access time as it is; the second entry is the write time saved before
  // the edit. Setting times moves the change time itself, which futimens has no way to set back.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
#endif
}

// Copies from to a new file beside to, with the same write time (as a file manager's copy
// has), then moves that copy over to.
void replace_with_copy(const fs::path& from, const fs::path& to) {
  // In the same folder as the target, so the final move stays on one volume and is a plain rename.
  // It also lets from and to be the same path.
  const fs::path copy = to.string() + ".copy";
#ifdef _WIN32
  // CopyFileW carries the write time over by itself, so this branch sets no times.
  ASSERT_TRUE(CopyFileW(from.wstring().c_str(), copy.wstring().c_str(), FALSE));
  ASSERT_TRUE(MoveFileExW(copy.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
#else
  // fs::copy_file gives the copy a new write time, so the source's times are read and put on it
  // before the rename.
  fs::copy_file(from, copy);
  struct stat st;
  ASSERT_EQ(stat(from.c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  fs::rename(copy, to);
#endif
}

// Reads the state through an open descriptor, for tests to compare or to build records from. It
// uses EXPECT because gtest's ASSERT macros work only in functions that return void.
FileState identity_of(const fs::path& path) {
  FileState id{};
  const int fd = open_read_fd(path.string().c_str());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(file_state_fd(fd, &id), 0);
  close_fd(fd);
  return id;
}

// Passes the digest on as given, without checking it, so tests can also ask for records with a
// digest that is too short, too long or in upper case.
std::string record_for(const FileState& id, const std::string& digest) {
  char text[512];
  format_identity_record(text, sizeof text, id, digest.c_str());
  return text;
}

// Tests remember a file once its last change is this old (the product waits longer), and
// wait a little more than that first.
constexpr int64_t kTestSettle = kFileTicksPerSecond / 20;
// kTestSettle is a twentieth of a second, 50 ms; sleeping at least 80 ms leaves a margin of 30.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

// Puts a CR before each line feed and copies the rest unchanged, so a CR LF already there would
// become CR CR LF.
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string upper(std::string s) {
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST_F(SetupStamp, ReadKeyValueFormat) {
  // The key and its equals sign take 14 bytes, so this is 8177 characters. The cases pin the limit
  // on both sides: a line of 8191 bytes is passed over whole, while matching lines before or after
  // it still count.
  const std::string long_value(8191 - 14, 'v');  // "engine_sha256=" + this = 8191 bytes
  const std::string fits(8190 - 14, 'w');        // 8190 bytes: read
  struct Case {
    std::string content;
    bool found;
    std::string value;
  } cases[] = {
      {"engine_sha256=abc\n", true, "abc"},
      {"engine_sha256=abc", true, "abc"},  // last line without a line feed
      {"engine_sha256=abc\r\n", true, "abc"},
      {"engine_sha256=abc\r\r\n", true, "abc"},
      {"engine_sha256=a\rb\n", true, "a\rb"},  // only trailing CRs go
      {"engine_sha256=\n", true, ""},
      {"engine_sha256= abc\n", true, " abc"},
      {"engine_sha256 =abc\n", false, ""},
      {" engine_sha256=abc\n", false, ""},
      {"ENGINE_SHA256=abc\n", false, ""},
      {"engine_sha2567=abc\n", false, ""},
      {"engine_sha256\n", false, ""},
      {"x=1\nengine_sha256=first\r\nengine_sha256=last\r\ny=2\n", true, "last"},
      {"engine_sha256=kept\nengine_sha256\n", true, "kept"},
      {"engine_sha256=" + long_value + "\n", false, ""},
      {"engine_sha256=" + long_value, false, ""},
      {"engine_sha256=" + long_value + "\nengine_sha256=after\n", true, "after"},
      {"engine_sha256=before\nengine_sha256=" + long_value + "\n", true, "before"},
      {"engine_sha256=" + fits + "\n", true, fits.substr(0, 127)},
      {"engine_sha256=" + fits + "\r\n", false, ""},  // its CR makes 8191 bytes
      {"", false, ""},
      {std::string("engine_sha256=a\0b\n", 18), true, "a"},
  };
  int i = 0;
  for (const auto& c : cases) {
    put("kv.txt", c.content);
    // Room for 127 characters and the closing zero, which is why the 8190-byte line is found but
    // its value comes back as its first 127 characters.
    char out[128];
    // With the buffer filled, the cases that find nothing also prove that the value is cleared and
    // not just left alone.
    memset(out, 'x', sizeof out);
    std::string path = (root_ / "kv.txt").string();
    EXPECT_EQ(read_key_value(path.c_str(), "engine_sha256", out, sizeof out), c.found) << "case " << i;
    // The value is compared as a C string, so in the case with a zero byte inside it ends there,
    // at "a".
    EXPECT_EQ(std::string(out), c.value) << "case " << i;
    ++i;
  }
}

TEST_F(SetupStamp, ReadKeyValueBuffersAndMissingFile) {
  put("kv.txt", "tools=abcdef\n");
  std::string path = (root_ / "kv.txt").string();
  // Three characters and the closing zero: "abcdef" is cut to "abc" and the key still counts as
  // found.
  char small[4];
  EXPECT_TRUE(read_key_value(path.c_str(), "tools", small, sizeof small));
  EXPECT_STREQ(small, "abc");
  // With size 0 there is no room even for the closing zero, so the byte must stay as it was, while
  // the result still tells that the key exists.
  char untouched = 'x';
  EXPECT_TRUE(read_key_value(path.c_str(), "tools", &untouched, 0));
  EXPECT_EQ(untouched, 'x');
  // Starts with old content to show that a missing file clears the buffer as well as returning
  // false.
  char out[16] = "old";
  EXPECT_FALSE(read_key_value((root_ / "none.txt").string().c_str(), "tools", out, sizeof out));
  EXPECT_STREQ(out, "");
}

// The cases set out an order of precedence. Without the kit marker no build is due. A non-empty
// expected digest decides first: if it names A and the engine is B, a plain build stamp of B does
// not help, but accepted=B does. With no expected value, either stamp line naming the engine is
// enough. Digests compare exactly, so upper case or a trailing blank is a mismatch.
TEST_F(SetupStamp, WhenABuildIsDue) {
  const std::string engine = "stand-in engine B";
  const std::string b = digest_of_text(engine);
  const std::string a = digest_of_text("the release's engine A");
  const std::string c = digest_of_text("some other engine C");
  struct Case {
    const char* what;
    bool kit;
    // An unset value means the file is not created. That differs from an empty string, which
    // creates an empty file, as the last case does for the engine.
    std::optional<std::string> engine, expected, stamp;
    bool due;
  } cases[] = {
      {"no kit, no engine", false, {}, {}, {}, false},
      {"no kit, a foreign engine", false, engine, "engine_sha256=" + a + "\n", {}, false},
      {"kit, no engine", true, {}, "engine_sha256=" + b + "\n", "engine_sha256=" + b + "\n", true},
      {"release names this engine", true, engine, "engine_sha256=" + b + "\n", {}, false},
      {"release names it, CR LF", true, engine, "x=1\r\nengine_sha256=" + b + "\r\n", {}, false},
      {"release names it in upper case", true, engine, "engine_sha256=" + upper(b) + "\n", {}, true},
      {"release names it with a blank after", true, engine, "engine_sha256=" + b + " \n", "engine_sha256=" + b + "\n", true},
      {"release names A, build stamp B", true, engine, "engine_sha256=" + a + "\n", "engine_sha256=" + b + "\n", true},
      {"release names A, B accepted", true, engine, "engine_sha256=" + a + "\n",
       "engine_sha256=" + b + "\naccepted=" + b + "\n", false},
      {"release names A, C accepted", true, engine, "engine_sha256=" + a + "\n",
       "engine_sha256=" + c + "\naccepted=" + c + "\n", true},
      {"empty expected value: build stamp decides", true, engine, "engine_sha256=\n", "engine_sha256=" + b + "\n", false},
      {"no expected file: build stamp without final LF", true, engine, {}, "engine_sha256=" + b, false},
      {"no expected file, build stamp of another engine", true, engine, {}, "engine_sha256=" + c + "\n", true},
      {"no expected file, no stamp", true, engine, {}, {}, true},
      {"no expected file, only accepted", true, engine, {}, "accepted=" + b + "\n", false},
      {"empty build stamp value", true, std::string(), {}, "engine_sha256=\n", true},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.kit) put(kKitMarker, "{}");
    if (c.engine) put(kEngineExe, *c.engine);
    if (c.expected) put(kKitExpected, *c.expected);
    if (c.stamp) put(kEngineStamp, *c.stamp);
    EXPECT_EQ(build_due(root().c_str()) != 0, c.due) << c.what;
    if (c.kit) {
      // Inside a kit the two functions must be exact opposites. Without one they are not, since
      // build_due is false even with no engine there, so engine_matches is not asked.
      EXPECT_EQ(engine_matches(root().c_str()), !c.due) << c.what;
    }
  }
  // An engine path that is a folder never matches.
  fresh();
  put(kKitMarker, "{}");
  fs::create_directories(root_ / kEngineExe);
  // The stamp accepts the digest of empty text, so a folder that was hashed as if it were an empty
  // file would wrongly count as a match here.
  put(kEngineStamp, "accepted=" + digest_of_text("") + "\n");
  EXPECT_TRUE(build_due(root().c_str()));
  // kit.json that is a folder does not mark a kit.
  fresh();
  fs::create_directories(root_ / kKitMarker);
  EXPECT_FALSE(build_due(root().c_str()));
}

// An engine the build finished and reported, whose stamp a kill or a full disk kept from being
// written: the next start stamps it as the build would have, and only that engine.
TEST_F(SetupStamp, AWholeEngineTheBuildReportedIsStampedNotBuiltAgain) {
  // The least that passes for a Windows program: "MZ" at the start, the little-endian offset 0x80
  // at 0x3C, and the PE signature at that offset. The explicit lengths of 4 keep the zero bytes,
  // which a plain literal would lose.
  std::string program(0x200, 'x');
  program.replace(0, 2, "MZ");
  program.replace(0x3C, 4, std::string("\x80\0\0\0", 4));
  program.replace(0x80, 4, std::string("PE\0\0", 4));
  const std::string d = digest_of_text(program), other = digest_of_text("another engine");
  const std::string ended = std::string(kBuildEndedLine) + d + "\n";
  const std::string filler = "step 1 2 Translating the code\n";
  // More than 200000 bytes of ordinary lines. The same end line counts when it follows them and
  // does not when they follow it, so the search covers the end of the log and not all of it.
  std::string long_log;
  while (long_log.size() < 200000) long_log += filler;
  // For a stamp, the last end line in the log must carry the exact digest of the engine on disk,
  // the engine must have a program's headers, and an expected digest, if given, must agree. Each
  // failing case breaks one of these.
  struct Case {
    const char* what;
    std::string engine, log;
    std::optional<std::string> expected;
    bool stamped;
  } cases[] = {
      {"the build's end logged, then the kill", program, "done " + d + " ok x y\n" + ended, {}, true},
      {"lines after it, CR LF", program, "a\r\n" + ended.substr(0, ended.size() - 1) + "\r\nthe engine is x\r\n", {}, true},
      {"the end line last in a long log", program, long_log + ended, {}, true},
      {"the end line before a long tail", program, ended + long_log, {}, false},
      {"the release names this engine", program, ended, "engine_sha256=" + d + "\n", true},
      {"the release names another engine", program, ended, "engine_sha256=" + other + "\n", false},
      {"another engine reported", program, std::string(kBuildEndedLine) + other + "\n", {}, false},
      {"a later build reported another", program, ended + kBuildEndedLine + other + "\n", {}, false},
      {"only the script's done line", program, "done " + d + " ok x y\n", {}, false},
      {"the digest in upper case", program, std::string(kBuildEndedLine) + upper(d) + "\n", {}, false},
      {"the digest and more", program, std::string(kBuildEndedLine) + d + "0\n", {}, false},
      {"an engine that is no program", "stand-in engine", std::string(kBuildEndedLine) + digest_of_text("stand-in engine") + "\n", {}, false},
      {"no log", program, "", {}, false},
  };
  for (const Case& c : cases) {
    fresh();
    put(kKitMarker, "{}");
    put(kEngineExe, c.engine);
    if (!c.log.empty()) put(kBuildLog, c.log);
    if (c.expected) put(kKitExpected, *c.expected);
    EXPECT_EQ(finish_engine_stamp(root().c_str()), c.stamped) << c.what;
    // read gives empty text for a file that isn't there, so the refused cases also check that no
    // stamp was written.
    EXPECT_EQ(read(kEngineStamp), c.stamped ? "engine_sha256=" + d + "\n" : "") << c.what;
    // An unset optional compares unequal to any string, so this is false when the case has no
    // expected file.
    const bool names_it = c.expected == "engine_sha256=" + d + "\n";
    // Two things keep a build from being due here: the stamp just written, or a release that
    // already names this engine. When the release names another engine neither holds, and the
    // build stays due.
    EXPECT_EQ(build_due(root().c_str()) != 0, !c.stamped && !names_it) << c.what;
  }
}

TEST_F(SetupStamp, AcceptedStampReplacesTheFileAndMatchesOnlyThatEngine) {
  const std::string b = digest_of_text("engine B");
  put(kKitMarker, "{}");
  put(kKitExpected, "engine_sha256=" + digest_of_text("engine A") + "\n");
  put(kEngineExe, "engine B");
  // Longer than the stamp that replaces it, so a write over the start of the old file would leave
  // some of its lines behind.
  put(kEngineStamp, "engine_sha256=old\nsomething=else\nmore lines than the new one\n");
  EXPECT_TRUE(build_due(root().c_str()));
  write_accepted_stamp(root().c_str(), b.c_str());
  // Both lines carry the same digest. The accepted line is the one that outweighs the expected
  // digest of A; engine_sha256 alone would leave the build due.
  EXPECT_EQ(read(kEngineStamp), "engine_sha256=" + b + "\naccepted=" + b + "\n");
  EXPECT_FALSE(build_due(root().c_str()));
  // The stamp accepts a digest and not a path, so new content at the same path makes a build due
  // again.
  put(kEngineExe, "engine B, rebuilt");
  EXPECT_TRUE(build_due(root().c_str()));
  // No build folder: nothing is written and nothing fails.
  fresh();
  write_accepted_stamp(root().c_str(), b.c_str());
  EXPECT_FALSE(fs::exists(root_ / kEngineStamp));
}

TEST_F(SetupStamp, ToolsReady) {
  const std::string v = kToolsVersion;
  // The case that cuts the version to 51 characters relies on this length: it must lose exactly
  // one.
  ASSERT_EQ(v.size(), 52u);
  struct Case {
    std::optional<std::string> stamp;
    bool python;
    bool ready;
  } cases[] = {
      {"tools=" + v + "\n", true, true},
      {"tools=" + v, true, true},
      {"tools=" + v + "\r\n", true, true},
      {"other=1\ntools=" + v + "\n", true, true},
      {"tools=" + v + " \n", true, false},
      {"tools=" + v + "x\n", true, false},
      {"tools=" + v.substr(0, 51) + "\n", true, false},
      {"tools=" + v + "\n", false, false},
      {"tools =" + v + "\n", true, false},
      {{}, true, false},
  };
  int i = 0;
  // Ready takes both parts: a tools line whose value equals the version exactly, apart from
  // trailing CRs, and a Python file in its place. The case without Python has a perfect stamp and
  // still fails.
  for (const auto& c : cases) {
    fresh();
    if (c.stamp) put(kToolsStamp, *c.stamp);
    if (c.python) put(kToolsPython, "MZ");
    EXPECT_EQ(tools_ready(root().c_str()), c.ready) << "case " << i++;
  }
  fresh();
  put(kToolsStamp, "tools=" + v + "\n");
  // A folder at the path of the Python program must not pass for the program, even with a valid
  // stamp.
  fs::create_directories(root_ / kToolsPython);
  EXPECT_FALSE(tools_ready(root().c_str()));
}

TEST(KitCommand, ArgumentListsOfBothRuns) {
  // Expected paths are built with the platform's separator. The downloads folder goes in with
  // forward slashes and must come out with this one throughout.
  const std::string s(1, kPathSeparator);
  KitRunArgs install;
  kit_install_args(&install, "R/tools/downloads");
  KitCommand command;
  kit_command(&command, "R", install.argv);
  std::vector<std::string> got;
  // The argument list ends with a null pointer, which stops this loop and the ones below.
  for (int i = 0; command.argv[i]; ++i) got.push_back(command.argv[i]);
  const std::string dl = "R" + s + "tools" + s + "downloads" + s;
  std::vector<std::string> want = {"R" + s + "tools" + s + "python" + s + "python.exe",
                                   "-E", "-s", "-u", "-X", "utf8",
                                   "R" + s + "kit" + s + "build_engine.py", "--root", "R",
                                   "--install-wheel", dl + "capstone-5.0.9-py3-none-win_amd64.whl",
                                   "--install-wheel", dl + "ziglang-0.13.0-py3-none-win_amd64.whl",
                                   "--install-only"};
  EXPECT_EQ(got, want);

  // Null leaves --test-gen out altogether, while an empty string is passed on as an empty
  // argument. The two must not be treated alike.
  struct Case { const char* test_gen; std::vector<std::string> tail; } cases[] = {
      {nullptr, {"--xbe", "R" + s + "build" + s + "default.xbe"}},
      {"", {"--xbe", "R" + s + "build" + s + "default.xbe", "--test-gen", ""}},
      {"seed 7", {"--xbe", "R" + s + "build" + s + "default.xbe", "--test-gen", "seed 7"}},
  };
  for (const auto& c : cases) {
    KitRunArgs build;
    kit_build_args(&build, "R", c.test_gen);
    // The same command is filled again each time. The install run left 14 arguments and the first
    // build run has 11, so the new list must set its own end or old arguments would show.
    kit_command(&command, "R", build.argv);
    std::vector<std::string> tail;
    // The first nine are common to both runs: the Python program, -E, -s, -u, -X, utf8, the
    // script, --root and R.
    for (int i = 9; command.argv[i]; ++i) tail.push_back(command.argv[i]);
    EXPECT_EQ(tail, c.tail);
  }

  // More than 14 own arguments: the rest are dropped.
  std::vector<std::string> many(20);
  std::vector<const char*> ptrs;
  // ptrs points into the strings of many, which got its full size beforehand. Growing it in this
  // loop could move the strings and leave the pointers dangling.
  for (int i = 0; i < 20; ++i) {
    many[i] = "a" + std::to_string(i);
    ptrs.push_back(many[i].c_str());
  }
  ptrs.push_back(nullptr);
  kit_command(&command, "R", ptrs.data());
  int n = 0;
  while (command.argv[n]) ++n;
  EXPECT_EQ(n, 9 + 14);
  // Nine common arguments take places 0 to 8, so the 14 kept ones, a0 to a13, take 9 to 22.
  EXPECT_STREQ(command.argv[22], "a13");
}

// What a build may leave in place of an engine: only a file with a Windows program's headers
// can start.
TEST(EngineFile, OnlyAWindowsProgramIsAnEngine) {
  // Builds a file head of the given length with "MZ", the offset at 0x3C in little-endian order,
  // and the PE signature if it fits. With 0x3F bytes the offset's last byte falls on the string's
  // own terminator, which is allowed only because that byte is zero there.
  auto program = [](uint32_t pe_offset, size_t length) {
    std::string bytes(length, '\0');
    bytes[0] = 'M', bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>(pe_offset >> (8 * i));
    // Added in 64 bits on purpose: in 32 bits 0xFFFFFFFE + 4 would wrap to 2, pass the check and
    // write far outside the string.
    if (uint64_t{pe_offset} + 4 <= length) memcpy(&bytes[pe_offset], "PE\0\0", 4);
    return bytes;
  };
  std::string no_pe = program(0x80, 0x200);
  // Spoils the second byte of the signature, leaving "PX" where "PE" should be.
  no_pe[0x81] = 'X';
  std::string lower = program(0x80, 0x200);
  lower[1] = 'z';
  // The head holds the first bytes of a file and size its full length, so they may differ, as in
  // the first case. The signature must lie within the head: 0x40 + 4 = 0x44 just fits, while 0x1FD
  // + 4 = 0x201 is one past 0x200.
  struct Case {
    const char* what;
    std::string head;
    uint64_t size;
    EngineFault fault;
  } cases[] = {
      {"a usual program", program(0x80, 0x200), 100000000, EngineFault::kNone},
      {"headers in the last bytes given", program(0x40, 0x44), 0x44, EngineFault::kNone},
      {"nothing at all", "", 0, EngineFault::kEmpty},
      {"text", "stand-in engine", 15, EngineFault::kNotAProgram},
      {"MZ and too short for its offset", "MZ", 2, EngineFault::kNotAProgram},
      {"MZ, 63 bytes", program(0x80, 0x3F), 0x3F, EngineFault::kNotAProgram},
      {"PE offset past the bytes given", program(0x1FD, 0x200), 0x200, EngineFault::kNotAProgram},
      {"PE offset that wraps", program(0xFFFFFFFE, 0x200), 0x200, EngineFault::kNotAProgram},
      {"no PE signature there", no_pe, 0x200, EngineFault::kNotAProgram},
      {"lower-case mz", lower, 0x200, EngineFault::kNotAProgram},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine_file_fault(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(), c.size),
              c.fault)
        << c.what;
  }
}

// The decision alone: a record counts only when it is exactly the one written for the very
// file as it is now.
TEST(EngineIdentity, RememberedDigestDecision) {
  const std::string d = digest_of_text("engine");
  // In order: volume, the two halves of the file id, size, write time and change time. Each
  // mismatch case below changes one part of this state.
  const FileState base{0x1234, {0x55, 0x66}, 100, 1000, 2000};
  const std::string record = record_for(base, d);
  // Returns a changed copy, so base stays the same for the cases that follow.
  auto with = [&](auto change) {
    FileState id = base;
    change(id);
    return id;
  };
  // A full match is not enough by itself. Where the change time or the whole file id is zero,
  // record and file agree exactly and the record is still refused, since nothing would then tell
  // an edited or replaced file apart.
  struct Case {
    const char* what;
    std::string record;
    FileState now;
    bool stands;
  } cases[] = {
      {"the same file", record, base, true},
      {"another volume", record, with([](FileState& i) { i.volume = 0x1235; }), false},
      {"another file id", record, with([](FileState& i) { i.file_id[0] = 0x56; }), false},
      {"another file id, high half", record, with([](FileState& i) { i.file_id[1] = 0; }), false},
      {"another size", record, with([](FileState& i) { i.size = 101; }), false},
      {"another write time", record, with([](FileState& i) { i.write_time = 999; }), false},
      {"write time restored, change time moved", record,
       with([](FileState& i) { i.change_time = 2001; }), false},
      {"no change time to go by", record_for(with([](FileState& i) { i.change_time = 0; }), d),
       with([](FileState& i) { i.change_time = 0; }), false},
      {"no file id to go by", record_for(with([](FileState& i) { i.file_id[0] = i.file_id[1] = 0; }), d),
       with([](FileState& i) { i.file_id[0] = i.file_id[1] = 0; }), false},
      {"digest in upper case", record_for(base, upper(d)), base, false},
      {"digest one digit short", record_for(base, d.substr(0, 63)), base, false},
      {"digest one digit long", record_for(base, d + "0"), base, false},
      {"digest with a blank after", record_for(base, d + " "), base, false},
      {"no digest", record_for(base, ""), base, false},
      {"CR LF line ends", crlf(record), base, false},
      {"a line more", record + "accepted=" + d + "\n", base, false},
      {"last line feed missing", record.substr(0, record.size() - 1), base, false},
      {"cut short", record.substr(0, record.size() / 2), base, false},
      {"only the build stamp", "engine_sha256=" + d + "\n", base, false},
      {"empty", "", base, false},
      {"a zero byte after", record + std::string(1, '\0'), base, false},
  };
  for (const auto& c : cases) {
    char out[65] = "x";
    // The length is passed along with the data, so the zero byte after a good record is seen and
    // makes it invalid.
    EXPECT_EQ(remembered_digest(c.record.data(), c.record.size(), c.now, out), c.stands) << c.what;
    // out starts as "x", so a refusal must clear it and not merely leave it alone.
    EXPECT_EQ(std::string(out), c.stands ? d : "") << c.what;
  }
}

TEST_F(SetupStamp, EngineDigestIsRememberedByIdentity) {
  const std::string b = digest_of_text("engine B");
  const std::string a = digest_of_text("engine A");
  put(kKitMarker, "{}");
  put(kEngineExe, "engine B");
  put(kKitExpected, "engine_sha256=" + b + "\n");
  char out[65];
  // Just written: hashed, not remembered yet.
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  EXPECT_EQ(out, b);
  // The file changed less than kTestSettle ago, so another write could still follow within the
  // same time step. The digest is returned but no record is kept.
  EXPECT_FALSE(fs::exists(root_ / kEngineIdentity));
  let_settle();
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  EXPECT_EQ(out, b);
  // Taken once and used for the forged records below. It stays valid because nothing touches the
  // engine until it is removed.
  const FileState id = identity_of(root_ / kEngineExe);
  EXPECT_EQ(read(kEngineIdentity), record_for(id, b));
  EXPECT_FALSE(build_due(root().c_str()));
  // The record is what decides while the file is the same: one claiming A for this very file
  // stands, so the engine was not read.
  put(kEngineIdentity, record_for(id, a));
  put(kKitExpected, "engine_sha256=" + a + "\n");
  EXPECT_FALSE(build_due(root().c_str()));
  // A record that isn't well formed is no record: hashed, B is not A.
  put(kEngineIdentity, record_for(id, upper(a)));
  // The forged digest is in upper case, so the record is ignored. The engine is hashed, gives B,
  // and the kit expects A.
  EXPECT_TRUE(build_due(root().c_str()));
  // With no record at all the answer is the same, reached by hashing.
  fs::remove(root_ / kEngineIdentity);
  EXPECT_TRUE(build_due(root().c_str()));
  // An engine that can't be read matches nothing, whatever a record says.
  put(kEngineIdentity, record_for(id, a));
  fs::remove(root_ / kEngineExe);
  EXPECT_FALSE(engine_digest(root().c_str(), out, kTestSettle));
  // A failed call also clears the digest that the earlier successful call left in out.
  EXPECT_EQ(std::string(out), "");
  EXPECT_TRUE(build_due(root().c_str()));
}

TEST_F(SetupStamp, AByteRewrittenWithItsWriteTimeSetBackIsHashedAgain) {
  const std::string b = digest_of_text("engine B");
  put(kKitMarker, "{}");
  put(kEngineExe, "engine B");
  put(kKitExpected, "engine_sha256=" + b + "\n");
  // Without this wait no record would be written, and the test would pass without showing that a
  // remembered digest is dropped.
  let_settle();
  char out[65];
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  ASSERT_TRUE(fs::exists(root_ / kEngineIdentity));
  EXPECT_FALSE(build_due(root().c_str()));
  const FileState before = identity_of(root_ / kEngineExe);
  // An ASSERT that fails inside the helper ends the helper and not this test, so the state is read
  // again below and compared with the one from before.
  rewrite_byte_keeping_write_time(root_ / kEngineExe, 0);
  const FileState after = identity_of(root_ / kEngineExe);
  // Only the change time tells: the same file, size and write time.
  EXPECT_EQ(after.file_id[0], before.file_id[0]);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.write_time, before.write_time);
  EXPECT_NE(after.change_time, before.change_time);
  EXPECT_TRUE(build_due(root().c_str()));
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  // The flipped first byte makes the content "Engine B", so the digest must be that of the new
  // text and not the remembered one.
  EXPECT_EQ(out, digest_of_text("Engine B"));
}

TEST_F(SetupStamp, AnEngineReplacedByACopyOfItselfIsHashedAgain) {
  const std::string b = digest_of_text("engine B");
  const std::string a = digest_of_text("engine A");
  put(kKitMarker, "{}");
  put(kEngineExe, "engine B");
  // Lets the first call below find a file old enough to remember.
  let_settle();
  char out[65];
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  // A record claiming A for this very file stands; once the file is replaced, it is read again.
  const FileState before = identity_of(root_ / kEngineExe);
  put(kEngineIdentity, record_for(before, a));
  put(kKitExpected, "engine_sha256=" + a + "\n");
  // The engine's content is B, so a build that is not due shows that the forged record is being
  // used. The check after the replacement means something only because of this.
  EXPECT_FALSE(build_due(root().c_str()));
  // Source and target are the same path: the engine is copied beside itself and the copy is moved
  // over it, with content, size and write time unchanged.
  replace_with_copy(root_ / kEngineExe, root_ / kEngineExe);
  const FileState after = identity_of(root_ / kEngineExe);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.write_time, before.write_time);
  // The copy was made while the original still existed, so the two could not share a file id.
  EXPECT_NE(after.file_id[0], before.file_id[0]);
  // The record no longer fits the file, so the engine is hashed as B, which is not the expected A.
  EXPECT_TRUE(build_due(root().c_str()));
  ASSERT_TRUE(engine_digest(root().c_str(), out, kTestSettle));
  EXPECT_EQ(out, b);
}
