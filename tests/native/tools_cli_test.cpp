// tolv-tool as a maintainer meets it: check says what the launcher's judge says, word for
// word; usage, help and file errors follow the usual command-line conventions.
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

// Runs the tool through the shell and waits for it to end before reading the captured files. Both
// files are truncated on each call, so one scratch folder serves many runs in turn but not two at
// once.
ToolRun tool(const Scratch& scratch, const std::vector<std::string>& args) {
  std::string command = quoted(TOLV_TOOL);
  for (const std::string& a : args) command += " " + quoted(a);
  const std::string out = scratch.path("out.txt"), err = scratch.path("err.txt");
  // The redirections stay outside the quoted arguments, because the shell has to interpret them.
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

TEST(ToolConventions, HelpUsageAndFileErrors) {
  Scratch scratch("tool_conventions");
  // The space in the name also puts the quoting of arguments to the test.
  const std::string folder = scratch.path("a folder");
  std::filesystem::create_directories(folder);
  // Never created, so the rows using it expect the system's "No such file or directory" text.
  const std::string missing = scratch.path("missing.bin");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // each must contain this ("" : must be empty)
  } cases[] = {
      {{"--help"}, 0, "exit codes:", ""},
      {{"-h"}, 0, "  2  a usage error", ""},
      {{"sha256", "--help"}, 0, "usage: tolv-tool sha256 FILE", ""},
      {{}, 2, "", "tolv-tool: no command given"},
      {{"frob"}, 2, "", "tolv-tool: unknown command 'frob'"},
      {{"--frob"}, 2, "", "tolv-tool: unknown option '--frob'"},
      {{"check"}, 2, "", "tolv-tool check: missing PATH"},
      {{"check", "a", "b"}, 2, "", "tolv-tool check: unexpected argument 'b'"},
      {{"extract", "x.iso"}, 2, "", "tolv-tool extract: missing DIR"},
      {{"untar", "--strip", "a", "b"}, 2, "", "tolv-tool untar: unknown option '--strip'"},
      {{"xbe-layout"}, 2, "", "tolv-tool xbe-layout: missing FILE_OR_IMAGE"},
      {{"sha256", missing}, 1, "", "sha256: couldn't read " + missing + ": No such file or directory"},
      {{"untar", missing, folder}, 1, "", "untar: couldn't open " + missing + ": No such file or directory"},
      {{"extract", missing, folder}, 1, "", "extract: Could not open the disc image: No such file or directory"},
      {{"xbe-layout", missing}, 1, "", "Could not open " + missing + ": No such file or directory"},
      {{"sha256", folder}, 1, "", "sha256: " + folder + " is a folder, not a file"},
      {{"extract", folder, scratch.path("out")}, 1, "", "extract: " + folder + " is a folder, not a disc image"},
      {{"untar", folder, scratch.path("out")}, 1, "", "untar: " + folder + " is a folder"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("tolv-tool" + line);
    ToolRun r = tool(scratch, c.args);
    EXPECT_EQ(r.code, c.code);
    // Searching for an empty string always succeeds, so an expected silence needs its own exact
    // comparison.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  // Two rows name this destination with a folder as their input; both must fail before creating
  // it. The capture file out.txt is a different path.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("out")));
}

}  // namespace
