// Engine stamp, key=value files and the kit's command lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "setup/kit.h"
#include "setup/sha256.h"
#include "setup/stamp.h"

namespace fs = std::filesystem;

namespace {

class SetupStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tolv-stamp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void fresh() {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void put(const std::string& relative, const std::string& data) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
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

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST_F(SetupStamp, ReadKeyValueFormat) {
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
    char out[128];
    memset(out, 'x', sizeof out);
    std::string path = (root_ / "kv.txt").string();
    EXPECT_EQ(read_key_value(path.c_str(), "engine_sha256", out, sizeof out), c.found) << "case " << i;
    EXPECT_EQ(std::string(out), c.value) << "case " << i;
    ++i;
  }
}

TEST_F(SetupStamp, ReadKeyValueBuffersAndMissingFile) {
  put("kv.txt", "tools=abcdef\n");
  std::string path = (root_ / "kv.txt").string();
  char small[4];
  EXPECT_TRUE(read_key_value(path.c_str(), "tools", small, sizeof small));
  EXPECT_STREQ(small, "abc");
  char untouched = 'x';
  EXPECT_TRUE(read_key_value(path.c_str(), "tools", &untouched, 0));
  EXPECT_EQ(untouched, 'x');
  char out[16] = "old";
  EXPECT_FALSE(read_key_value((root_ / "none.txt").string().c_str(), "tools", out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST_F(SetupStamp, WhenABuildIsDue) {
  const std::string engine = "stand-in engine B";
  const std::string b = digest_of_text(engine);
  const std::string a = digest_of_text("the release's engine A");
  const std::string c = digest_of_text("some other engine C");
  struct Case {
    const char* what;
    bool kit;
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
    EXPECT_EQ(setup_due(root().c_str()) != 0, c.due) << c.what;
    if (c.kit) {
      EXPECT_EQ(engine_matches(root().c_str()), !c.due) << c.what;
    }
  }
  // An engine path that is a folder never matches.
  fresh();
  put(kKitMarker, "{}");
  fs::create_directories(root_ / kEngineExe);
  put(kEngineStamp, "accepted=" + digest_of_text("") + "\n");
  EXPECT_TRUE(setup_due(root().c_str()));
  // kit.json that is a folder does not mark a kit.
  fresh();
  fs::create_directories(root_ / kKitMarker);
  EXPECT_FALSE(setup_due(root().c_str()));
}

TEST_F(SetupStamp, AcceptedStampReplacesTheFileAndMatchesOnlyThatEngine) {
  const std::string b = digest_of_text("engine B");
  put(kKitMarker, "{}");
  put(kKitExpected, "engine_sha256=" + digest_of_text("engine A") + "\n");
  put(kEngineExe, "engine B");
  put(kEngineStamp, "engine_sha256=old\nsomething=else\nmore lines than the new one\n");
  EXPECT_TRUE(setup_due(root().c_str()));
  write_accepted_stamp(root().c_str(), b.c_str());
  EXPECT_EQ(read(kEngineStamp), "engine_sha256=" + b + "\naccepted=" + b + "\n");
  EXPECT_FALSE(setup_due(root().c_str()));
  put(kEngineExe, "engine B, rebuilt");
  EXPECT_TRUE(setup_due(root().c_str()));
  // No build folder: nothing is written and nothing fails.
  fresh();
  write_accepted_stamp(root().c_str(), b.c_str());
  EXPECT_FALSE(fs::exists(root_ / kEngineStamp));
}

TEST_F(SetupStamp, ToolsReady) {
  const std::string v = kToolsVersion;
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
  for (const auto& c : cases) {
    fresh();
    if (c.stamp) put(kToolsStamp, *c.stamp);
    if (c.python) put(kToolsPython, "MZ");
    EXPECT_EQ(tools_ready(root().c_str()), c.ready) << "case " << i++;
  }
  fresh();
  put(kToolsStamp, "tools=" + v + "\n");
  fs::create_directories(root_ / kToolsPython);
  EXPECT_FALSE(tools_ready(root().c_str()));
}

TEST(KitCommand, ArgumentListsOfBothRuns) {
  const std::string s(1, kPathSeparator);
  KitRunArgs install;
  kit_install_args(&install, "R/tools/downloads");
  KitCommand command;
  kit_command(&command, "R", install.argv);
  std::vector<std::string> got;
  for (int i = 0; command.argv[i]; ++i) got.push_back(command.argv[i]);
  const std::string dl = "R" + s + "tools" + s + "downloads" + s;
  std::vector<std::string> want = {"R" + s + "tools" + s + "python" + s + "python.exe",
                                   "-E", "-s", "-u", "-X", "utf8",
                                   "R" + s + "kit" + s + "build_engine.py", "--root", "R",
                                   "--install-wheel", dl + "capstone-5.0.9-py3-none-win_amd64.whl",
                                   "--install-wheel", dl + "ziglang-0.13.0-py3-none-win_amd64.whl",
                                   "--install-only"};
  EXPECT_EQ(got, want);

  struct Case { const char* test_gen; std::vector<std::string> tail; } cases[] = {
      {nullptr, {"--xbe", "R" + s + "build" + s + "default.xbe"}},
      {"", {"--xbe", "R" + s + "build" + s + "default.xbe", "--test-gen", ""}},
      {"seed 7", {"--xbe", "R" + s + "build" + s + "default.xbe", "--test-gen", "seed 7"}},
  };
  for (const auto& c : cases) {
    KitRunArgs build;
    kit_build_args(&build, "R", c.test_gen);
    kit_command(&command, "R", build.argv);
    std::vector<std::string> tail;
    for (int i = 9; command.argv[i]; ++i) tail.push_back(command.argv[i]);
    EXPECT_EQ(tail, c.tail);
  }

  // More than 14 own arguments: the rest are dropped.
  std::vector<std::string> many(20);
  std::vector<const char*> ptrs;
  for (int i = 0; i < 20; ++i) {
    many[i] = "a" + std::to_string(i);
    ptrs.push_back(many[i].c_str());
  }
  ptrs.push_back(nullptr);
  kit_command(&command, "R", ptrs.data());
  int n = 0;
  while (command.argv[n]) ++n;
  EXPECT_EQ(n, 9 + 14);
  EXPECT_STREQ(command.argv[22], "a13");
}

// What a build may leave in place of an engine: only a file with a Windows program's headers
// can start.
TEST(EngineFile, OnlyAWindowsProgramIsAnEngine) {
  auto program = [](uint32_t pe_offset, size_t length) {
    std::string bytes(length, '\0');
    bytes[0] = 'M', bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>(pe_offset >> (8 * i));
    if (uint64_t{pe_offset} + 4 <= length) memcpy(&bytes[pe_offset], "PE\0\0", 4);
    return bytes;
  };
  std::string no_pe = program(0x80, 0x200);
  no_pe[0x81] = 'X';
  std::string lower = program(0x80, 0x200);
  lower[1] = 'z';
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
