// The build script's output lines: what each kind reports, logs and stores in the job.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup/progress.h"

namespace fs = std::filesystem;

namespace {

// Feeds build output lines to a zeroed job and compares what comes out on three sides: the calls
// to the sink's callback, the text stored in the job's fields and the bytes in its log file. The
// fixture points the sink at a recorder that turns every call into a comparable value in a vector.
// Well-formed step lines are expected as progress with a status, other lines as log text, and done
// and error lines also leave text in the job.
struct Report {
  double from, to, seconds, span;
  bool has_status;
  std::string status;
  bool has_log;
  std::string log_line;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Report& r) {
  return o << "{" << r.from << ", " << r.to << ", " << r.seconds << ", " << r.span << ", "
           << (r.has_status ? "\"" + r.status + "\"" : "null") << ", "
           << (r.has_log ? "\"" + r.log_line + "\"" : "null") << "}";
}

// The context is the fixture's vector. Null pointers are kept apart from empty strings by the two
// flags, since "step 1 2" must report an empty status and not a missing one. The text is copied,
// so a report stays valid after the caller's buffer is reused.
int record(void* context, double from, double to, double seconds, double span, const char* status,
           const char* log_line) {
  static_cast<std::vector<Report>*>(context)->push_back(
      {from, to, seconds, span, status != nullptr, status ? status : "", log_line != nullptr,
       log_line ? log_line : ""});
  return 0;
}

Report step(double seconds, double span, const std::string& status) {
  return {-1, 1, seconds, span, true, status, false, ""};
}
Report logged(const std::string& line) { return {-1, -1, 0, 0, false, "", true, line}; }

class BuildLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroing also leaves the log null, so nothing is written to a file unless a test opens one.
    // Tests call SetUp again between cases to clear the job, but reports_ is not cleared here and
    // keeps growing.
    memset(&job_, 0, sizeof job_);
    job_.sink.report = record;
    job_.sink.context = &reports_;
  }
  SetupJob job_;
  std::vector<Report> reports_;
};

}  // namespace

TEST_F(BuildLines, EachKindOfLineReportsAsItShould) {
  const std::string w70(70, 'f');
  // Both numbers must be finite decimals: "-1.5e1" gives -15 and 1e-999 sinks to 0, while nan,
  // inf, 1e999 and 0x10 turn the whole line into log text. Blanks before the status are dropped,
  // those inside and after it are kept.
  struct Case {
    std::string line;
    Report want;
  } cases[] = {
      {"step 30 600 Translating code", step(30, 600, "Translating code")},
      {"step 30 20 Linking", step(30, 20, "Linking")},
      {"step 0 0 Waiting", step(0, 0, "Waiting")},
      {"step 1 2", step(1, 2, "")},
      {"step 1 2   ", step(1, 2, "")},
      {"step 1 2 \t two  blanks kept ", step(1, 2, "two  blanks kept ")},
      {"step -1.5e1 +.5 signs", step(-15, 0.5, "signs")},
      {"step 2. 3E+1 forms", step(2, 30, "forms")},
      {"step30 600 no blank needed", step(30, 600, "no blank needed")},
      {"step 7 8text", step(7, 8, "text")},
      {"step 5 one number", logged("step 5 one number")},
      {"step 5", logged("step 5")},
      {"step", logged("step")},
      {"Step 1 2 capital", logged("Step 1 2 capital")},
      {" step 1 2 leading blank", logged(" step 1 2 leading blank")},
      {"step nan nan x", logged("step nan nan x")},
      {"step inf 1 x", logged("step inf 1 x")},
      {"step 1e999 1e999 x", logged("step 1e999 1e999 x")},
      {"step 1e-999 2 tiny", step(0, 2, "tiny")},
      {"step 0x10 1 x", logged("step 0x10 1 x")},
      {"step . 1 x", logged("step . 1 x")},
      {"done", logged("done")},
      {"done " + w70, logged("done " + w70)},
      {"error: it broke", logged("error: it broke")},
      {"Error: capital", logged("Error: capital")},
      {"", logged("")},
      {std::string(4095, 'z'), logged(std::string(4095, 'z'))},
  };
  for (const auto& c : cases) {
    reports_.clear();
    on_build_line(&job_, c.line.c_str());
    // Must stop the test on failure, because reports_[0] below would otherwise read from an empty
    // vector.
    ASSERT_EQ(reports_.size(), 1u) << c.line;
    EXPECT_EQ(reports_[0], c.want) << c.line;
  }
}

TEST_F(BuildLines, DoneLinesFillTheResultWords) {
  // A digest field holds 64 characters and a status 15, and a longer word spills into the next
  // field. In the last long case "0123456789abcdefXY" leaves "0123456789abcde" in engine_status,
  // "fXY" becomes generated_sha256, and the 64 b's are cut to 15 for generated_status.
  const std::string a64(64, 'a'), b64(64, 'b'), b15(15, 'b');
  struct Case {
    std::vector<std::string> lines;
    const char* engine;
    const char* engine_status;
    const char* generated;
    const char* generated_status;
  } cases[] = {
      {{"done"}, "", "", "", ""},
      {{"done\tA B C D"}, "", "", "", ""},
      {{"done "}, "", "", "", ""},
      {{"done  A B C D"}, "A", "B", "C", "D"},
      {{"done A B C D extra"}, "A", "B", "C", "D"},
      {{"done A"}, "A", "", "", ""},
      {{"done A B C D", "done X Y"}, "X", "Y", "C", "D"},
      {{"done " + a64 + "b mismatch"}, a64.c_str(), "b", "mismatch", ""},
      {{"done " + a64 + " 0123456789abcdefXY " + b64 + " ok"}, a64.c_str(), "0123456789abcde", "fXY", b15.c_str()},
      {{"step 1 2 done A B C D"}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    // Needed for each case because a short done line overwrites only the fields it has words for:
    // after "done A B C D", "done X Y" still leaves C and D.
    SetUp();
    for (const auto& line : c.lines) on_build_line(&job_, line.c_str());
    EXPECT_STREQ(job_.engine_sha256, c.engine) << c.lines.back();
    EXPECT_STREQ(job_.engine_status, c.engine_status) << c.lines.back();
    EXPECT_STREQ(job_.generated_sha256, c.generated) << c.lines.back();
    EXPECT_STREQ(job_.generated_status, c.generated_status) << c.lines.back();
    EXPECT_STREQ(job_.message, "");
  }
}

TEST_F(BuildLines, ErrorLinesSetTheMessageAndTheLastOneStands) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  } cases[] = {
      {{"error: the disc is unreadable"}, "the disc is unreadable"},
      {{"error: first", "error: second"}, "second"},
      {{"error: first", "Error: capital"}, "first"},
      {{"error:no blank"}, ""},
      {{"error: "}, ""},
      {{"error: " + std::string(3000, 'm')}, std::string(2047, 'm')},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const auto& line : c.lines) on_build_line(&job_, line.c_str());
    EXPECT_EQ(job_.message, c.message);
    // The report carries the whole line, prefix included, even where the stored message was cut to
    // 2047 characters. back() is used since reports of earlier cases are still in the vector.
    EXPECT_EQ(reports_.back(), logged(c.lines.back()));
  }
}

TEST_F(BuildLines, EveryLineGoesToTheLogAndJobFailKeepsTheLatestMessage) {
  fs::path dir = fs::temp_directory_path() / "tolv-progress-log";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Binary mode keeps each line feed a single byte on Windows, which the exact comparison below
  // relies on.
  job_.log = fopen((dir / "build.log").string().c_str(), "wb");
  ASSERT_NE(job_.log, nullptr);
  on_build_line(&job_, "step 1 10 Starting");
  on_build_line(&job_, "plain output");
  on_build_line(&job_, "error: from the script");
  job_log(&job_, "the tools are ready");
  EXPECT_EQ(job_fail(&job_, "couldn't make %s (%d)", "C:\\x", 5), -1);
  EXPECT_STREQ(job_.message, "couldn't make C:\\x (5)");
  // 3000 characters are cut to 2047 plus the terminator, and the log and the report get the same
  // cut text.
  EXPECT_EQ(job_fail(&job_, "%s", std::string(3000, 'q').c_str()), -1);
  EXPECT_EQ(std::string(job_.message), std::string(2047, 'q'));
  // The log is flushed after every line: read it while still open.
  std::stringstream s;
  {
    std::ifstream in(dir / "build.log", std::ios::binary);
    s << in.rdbuf();
  }
  EXPECT_EQ(s.str(), "step 1 10 Starting\nplain output\nerror: from the script\nthe tools are ready\n"
                     "couldn't make C:\\x (5)\n" + std::string(2047, 'q') + "\n");
  // Closed before the folder is removed, as Windows would not delete a file that is still open
  // this way.
  fclose(job_.log);
  fs::remove_all(dir);

  std::vector<Report> want = {step(1, 10, "Starting"), logged("plain output"),
                              logged("error: from the script"), logged("the tools are ready"),
                              logged("couldn't make C:\\x (5)"), logged(std::string(2047, 'q'))};
  EXPECT_EQ(reports_, want);
}

TEST_F(BuildLines, NoLogAndNoReportCallbackAreFine) {
  // With both outputs null, the stored message is the only effect left to check.
  job_.sink.report = nullptr;
  job_.log = nullptr;
  on_build_line(&job_, "step 1 2 x");
  on_build_line(&job_, "error: still stored");
  job_log(&job_, "x");
  EXPECT_STREQ(job_.message, "still stored");
  job_fail(&job_, "failed %d", 3);
  EXPECT_STREQ(job_.message, "failed 3");
}
