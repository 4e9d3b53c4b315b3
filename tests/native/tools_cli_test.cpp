// tolv-tool as a maintainer meets it: check says what the launcher's judge says, word for
// word; usage, help, version and file errors follow the usual command-line conventions (a
// usage error exits 64, every error names the tool and its command).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/limits.h"
#include "gamefiles/game_judge.h"
#include "judge_cases.h"
#include "native/gamefiles_scratch.h"
#include "xdvdfs_writer.h"

namespace {

// Holds what one run of the tool left behind: its exit code, or -1 if it did not exit normally,
// and the full text of both output streams.
struct ToolRun {
  int code;
  std::string out, err;
};

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Wraps an argument in single quotes so the shell passes it on unchanged, spaces included. A quote
// inside must close the string, add an escaped quote and reopen it: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool; input, when given, is a file that becomes its standard input.
ToolRun tool(const Scratch& scratch, const std::vector<std::string>& args, const std::string& input = "") {
  std::string command = quoted(TOLV_TOOL);
  for (const std::string& a : args) command += " " + quoted(a);
  if (!input.empty()) command += " <" + quoted(input);
  const std::string out = scratch.path("out.txt"), err = scratch.path("err.txt");
  int status = system((command + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

TEST(ToolCheck, SaysWhatTheLaunchersJudgeSays) {
  Scratch scratch("tool_check");
  for (const fixtures::JudgeCase& c : fixtures::make_judge_cases(scratch.path("cases"))) {
    SCOPED_TRACE(c.what);
    char message[kMessageBytes];
    EXPECT_EQ(judge_game_path(c.path.c_str(), message, sizeof message), c.verdict);
    // rfind from position 0 gives 0 only if the message starts with the opening. An empty opening
    // matches any message, so verdict 0 needs the separate check below.
    EXPECT_EQ(std::string(message).rfind(c.opening, 0), 0u) << message;
    if (c.verdict == 0) {
      EXPECT_STREQ(message, "");
    }
    ToolRun r = tool(scratch, {"check", c.path});
    EXPECT_EQ(r.code, c.verdict);
    // Verdict 0 gives the single line "verdict 0 (the supported build)"; verdict 3 gives "verdict
    // 3", then the judge's whole message and a newline.
    std::string expected = "verdict " + std::to_string(c.verdict) +
                           (c.verdict == 0 ? " (the supported build)\n" : "\n" + std::string(message) + "\n");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

std::string source_version() {
  const char* source = getenv("TOLV_SOURCE_DIR");
  std::string line = slurp(std::string(source ? source : ".") + "/VERSION");
  return line.substr(0, line.find_first_of("\r\n"));
}

TEST(ToolConventions, HelpVersionUsageAndFileErrors) {
  Scratch scratch("tool_conventions");
  const std::string folder = scratch.path("a folder");
  std::filesystem::create_directories(folder);
  const std::string missing = scratch.path("missing.bin");
  const std::string version = source_version();
  ASSERT_FALSE(version.empty());
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // each must contain this ("" : must be empty)
  } cases[] = {
      {{"--help"}, 0, "exit codes:", ""},
      {{"-h"}, 0, "  64  a usage error", ""},
      {{"sha256", "--help"}, 0, "usage: tolv-tool sha256 FILE", ""},
      {{"--version"}, 0, "tolv-tool " + version + "\n", ""},
      // Usage errors: 64, which no verdict of check uses (its 2 is "no game files there").
      {{}, 64, "", "tolv-tool: no command given"},
      {{"frob"}, 64, "", "tolv-tool: unknown command 'frob'"},
      {{"--frob"}, 64, "", "tolv-tool: unknown option '--frob'"},
      {{"--version", "x"}, 64, "", "tolv-tool: unexpected argument 'x'"},
      {{"sha256", "--version"}, 64, "", "tolv-tool sha256: unknown option '--version'"},
      {{"check"}, 64, "", "tolv-tool check: missing PATH"},
      {{"check", "a", "b"}, 64, "", "tolv-tool check: unexpected argument 'b'"},
      {{"extract", "x.iso"}, 64, "", "tolv-tool extract: missing DIR"},
      {{"untar", "--strip", "a", "b"}, 64, "", "tolv-tool untar: unknown option '--strip'"},
      {{"xbe-layout"}, 64, "", "tolv-tool xbe-layout: missing FILE_OR_IMAGE"},
      // Failures: 1, the reason after "tolv-tool COMMAND: ".
      {{"sha256", missing}, 1, "", "tolv-tool sha256: couldn't read " + missing + ": No such file or directory\n"},
      {{"untar", missing, folder}, 1, "", "tolv-tool untar: couldn't open " + missing + ": No such file or directory\n"},
      {{"extract", missing, folder}, 1, "", "tolv-tool extract: could not open the disc image: No such file or directory\n"},
      {{"xbe-layout", missing}, 1, "", "tolv-tool xbe-layout: couldn't open " + missing + ": No such file or directory\n"},
      {{"sha256", folder}, 1, "", "tolv-tool sha256: " + folder + " is a folder, not a file\n"},
      {{"extract", folder, scratch.path("out")}, 1, "", "tolv-tool extract: " + folder + " is a folder, not a disc image\n"},
      {{"untar", folder, scratch.path("out")}, 1, "", "tolv-tool untar: " + folder + " is a folder"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("tolv-tool" + line);
    ToolRun r = tool(scratch, c.args);
    EXPECT_EQ(r.code, c.code);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;  // the error's first line begins so
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path("out")));
}

// sha256 - reads standard input (every byte: carriage returns and ^Z too); extract keeps
// standard output for its result and tells its progress on standard error, in a unit that
// suits the image: bytes for a small one, never "0.0 of 0.0 MiB".
TEST(ToolStreams, Sha256OfStandardInputAndExtractsProgress) {
  Scratch scratch("tool_streams");
  const std::string bytes = "line\r\n\x1a" "after", input = scratch.path("input.bin");
  std::ofstream(input, std::ios::binary) << bytes;
  ToolRun file = tool(scratch, {"sha256", input});
  ToolRun piped = tool(scratch, {"sha256", "-"}, input);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, file.out);
  EXPECT_EQ(piped.out.size(), 65u);

  const struct {
    uint64_t size;
    std::string last;
  } images[] = {
      {600, "100%  600 of 600 bytes\n"},
      {3 << 10, "100%  3.0 of 3.0 KiB\n"},
      {(5 << 20) / 2, "100%  2.5 of 2.5 MiB\n"},
  };
  for (const auto& c : images) {
    SCOPED_TRACE(c.size);
    const std::string image = scratch.path("image.iso"), out = scratch.path("tree");
    std::filesystem::remove_all(out);
    fixtures::write_xdvdfs(image, fixtures::dir_node("", {fixtures::pattern_file("data.bin", c.size)}), {});
    ToolRun r = tool(scratch, {"extract", image, out});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_GE(r.err.size(), c.last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.last.size()), c.last) << r.err;
    EXPECT_EQ(r.out.rfind("Unpacked ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
  }
}

}  // namespace
