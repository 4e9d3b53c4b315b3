// The console setup's dialogue, stdout compared line by line. The pipeline, the stamp and the
// tools cleanup are stand-ins here, so each path through the questions can be set up exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup/cleanup.h"
#include "setup_ui/console_setup.h"
#include "setup/pipeline.h"
#include "setup/stamp.h"
#include "tests/support/test_files.h"

namespace {
struct Fakes {
  bool tools_ready = false;
  int setup_result = 0;
  const char* engine_status = "match";
  int delete_result = 0;
  std::vector<std::string> calls;
  // Neither 0 nor 1, so a test that expects one of those also fails when run_setup was not
  // reached.
  uint32_t download_tools_seen = 99;
  bool log_was_open = false;
  std::string engine_digest;  // the engine beside the kit, when there is one
} fakes;
FILE* fake_log = nullptr;
}  // namespace

bool tools_ready(const char*) { return fakes.tools_ready; }
void write_accepted_stamp(const char* root, const char* digest) {
  fakes.calls.push_back(std::string("accept ") + root + " " + digest);
}
// The question shows this as 612 MB, so the console counts in millions of bytes; units of 1048576
// would give 584.
uint64_t tools_size(const char*) { return 612400000; }
// An empty digest in the fakes means there is no engine: out becomes an empty string and the
// result is false. The 65 bytes are 64 digits and the terminator, so the caller's buffer must hold
// that many.
bool engine_digest(const char*, char* out, int64_t) {
  snprintf(out, 65, "%s", fakes.engine_digest.c_str());
  return !fakes.engine_digest.empty();
}
int delete_tools(const char*, const FileRetryTimings*) {
  // Recorded before the result is returned, so a deletion that fails is still seen in the calls.
  fakes.calls.push_back("delete");
  return fakes.delete_result;
}

// Plays a fixed build: the same reports each time, then either a failure with a message or a
// success with digests and statuses. The expected lines in kProgress and in the tests follow from
// these reports, so a change here has to be made there too.
int run_setup(SetupJob* job) {
  fakes.calls.push_back("run_setup");
  fakes.download_tools_seen = job->download_tools;
  const ProgressSink& s = job->sink;
  // The plan's first reports; the glide shows where each status lands at once.
  s.report(s.context, 0.0765, 0.09, 15, 15, "Unpacking the tools", nullptr);
  // A fraction of -1 gives no new position. With a null status there is only a log line, which is
  // printed just in a verbose run.
  s.report(s.context, -1, -1, 0, 0, nullptr, "the tools are ready");
  s.report(s.context, 0.09, -1, 0, 0, "Reading the game", nullptr);
  s.report(s.context, -1, -1, 0, 0, "status and log", "a log line with it");
  s.report(s.context, -1, -1, 0, 0, "no fractions", nullptr);
  job->log = fake_log = scratch_stream();
  // Set before the failure exit, because the console names this path when the build has failed.
  snprintf(job->log_path, sizeof job->log_path, "R:\\build\\build.log");
  if (fakes.setup_result != 0) {
    snprintf(job->message, sizeof job->message, "the build stopped (exit 3)");
    return -1;
  }
  // The two digests are made of different letters, so a result line that swapped them would not
  // match.
  snprintf(job->engine_sha256, sizeof job->engine_sha256, "%s", std::string(64, 'e').c_str());
  snprintf(job->engine_status, sizeof job->engine_status, "%s", fakes.engine_status);
  snprintf(job->generated_sha256, sizeof job->generated_sha256, "%s", std::string(64, 'g').c_str());
  snprintf(job->generated_status, sizeof job->generated_status, "fresh");
  s.report(s.context, 1, -1, 0, 0, "The engine is built", nullptr);
  return 0;
}

// A null value removes the variable. On Windows _putenv_s also removes it when given an empty
// string, so there an empty answer is the same as an unset one.
static void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// Returns 1 for a chosen game, with its path in the buffer; choose_nothing returns 0 and leaves
// the buffer alone.
static int choose_some_game(void*, char* buffer, size_t size) {
  fakes.calls.push_back("choose");
  snprintf(buffer, size, "D:\\games\\ntr.iso");
  return 1;
}
static int choose_nothing(void*, char*, size_t) {
  fakes.calls.push_back("choose");
  return 0;
}

// What one run left: its outcome, stdout split into lines, and the recorded calls joined by "; "
// in the order they came. The outcome is 0 when there is an engine to play, 1 when the user
// declined or chose no game, and 2 when the build failed or a differing engine was refused.
struct ConsoleRun {
  int outcome;
  std::vector<std::string> lines;
  std::string calls;
};

// The answers given through the environment; a null member leaves its variable unset.
struct Env { const char* answer; const char* mismatch; const char* tools; const char* verbose; };

// Runs the dialogue once. All four variables are set or removed each time, so an answer from an
// earlier case can't reach this one. The fakes' answers must be in place before the call.
static ConsoleRun run_console(ChooseGameFn choose, Env env, const char* root = "R:") {
  set_env("TOLV_SETUP_ANSWER", env.answer);
  set_env("TOLV_SETUP_MISMATCH", env.mismatch);
  set_env("TOLV_SETUP_TOOLS", env.tools);
  set_env("TOLV_SETUP_VERBOSE", env.verbose);
  fakes.calls.clear();
  static SetupRequest request;
  // The request is static and keeps the last run's contents, so it is cleared before it is filled.
  memset(&request, 0, sizeof request);
  snprintf(request.root, sizeof request.root, "%s", root);
  request.choose_game = choose;
  testing::internal::CaptureStdout();
  ConsoleRun run;
  run.outcome = run_console_setup(&request);
  // Taking the text also ends the capture, so a failure reported later goes to the real stdout.
  std::istringstream out(testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  for (const auto& c : fakes.calls) run.calls += (run.calls.empty() ? "" : "; ") + c;
  return run;
}

// What a run that isn't verbose prints for run_setup's first five reports: the one with only a log
// line is missing. 0.0765 shows as 7%, cut rather than rounded to 8, and reports without a
// fraction repeat the 9% before them.
static const std::vector<std::string> kProgress = {
    "[  7%] Unpacking the tools", "[  9%] Reading the game", "[  9%] status and log",
    "[  9%] no fractions"};

static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ConsoleSetup, DeclinedUnlessTheAnswerIsExactlyYes) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* answer : {(const char*)nullptr, "Yes", "YES", "no", ""}) {
    ConsoleRun r = run_console(choose_some_game, {answer, nullptr, nullptr, nullptr});
    EXPECT_EQ(r.outcome, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "No matching binary detected. Download tools now and build?", "No."}))
        << (answer ? answer : "(unset)");
    // Nothing was called: after a No the user isn't asked for a game and no build starts.
    EXPECT_EQ(r.calls, "");
  }
}

TEST(ConsoleSetup, NoGameEndsAfterYes) {
  const std::vector<std::string> asked = {
      "No matching binary detected. Download tools now and build?", "Yes."};
  ConsoleRun none = run_console(choose_nothing, {"yes", nullptr, nullptr, nullptr});
  EXPECT_EQ(none.outcome, 1);
  EXPECT_EQ(none.lines, asked);
  EXPECT_EQ(none.calls, "choose");
  // A request without a callback ends just like one whose callback chose nothing.
  ConsoleRun no_callback = run_console(nullptr, {"yes", nullptr, nullptr, nullptr});
  EXPECT_EQ(no_callback.outcome, 1);
  EXPECT_EQ(no_callback.lines, asked);
}

TEST(ConsoleSetup, BuiltAndKept) {
  fakes = Fakes{};
  // Tools already there change two things: the question speaks of local tools, and the job is told
  // not to download any.
  fakes.tools_ready = true;
  ConsoleRun r = run_console(choose_some_game, {"yes", nullptr, nullptr, nullptr});
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(fakes.download_tools_seen, 0u);
  EXPECT_EQ(r.lines,
            join(join({"No matching binary detected. Build now with local tools?", "Yes.",
                       "the game: D:\\games\\ntr.iso"},
                      kProgress),
                 {"[100%] The engine is built",
                  "engine " + std::string(64, 'e') + " (match), generated code " +
                      std::string(64, 'g') + " (fresh)",
                  "Delete the tools and the code made from your game (612 MB)?", "Keep."}));
  // With TOLV_SETUP_TOOLS unset the answer is Keep, so no delete follows the build.
  EXPECT_EQ(r.calls, "choose; run_setup");
}

TEST(ConsoleSetup, VerbosePrintsLogLinesWithoutAStatus) {
  fakes = Fakes{};
  // A verbose value of "0" still turns the log lines on.
  ConsoleRun r = run_console(choose_some_game, {"yes", nullptr, "delete", "0"});
  EXPECT_EQ(fakes.download_tools_seen, 1u);
  ASSERT_GE(r.lines.size(), 8u);
  EXPECT_EQ(r.lines[3], "[  7%] Unpacking the tools");
  EXPECT_EQ(r.lines[4], "       the tools are ready");
  EXPECT_EQ(r.lines[5], "[  9%] Reading the game");
  EXPECT_EQ(r.lines[6], "[  9%] status and log");  // the log line with a status is not shown
  EXPECT_EQ(r.lines.back(), "Delete: done");
}

TEST(ConsoleSetup, MismatchAndCleanupAnswers) {
  const std::string result_line = "engine " + std::string(64, 'e') + " (mismatch), generated code " +
                                  std::string(64, 'g') + " (fresh)";
  const std::string question = "The engine built here isn't the one this release builds. Play anyway?";
  const std::string tools_q = "Delete the tools and the code made from your game (612 MB)?";
  // tail is what follows the result line. An accepted engine is stamped before the tools are
  // deleted, and files that stay behind don't change the outcome from 0. Any other answer than
  // "play", such as "Play", gives 2 without a stamp or a question about the tools.
  struct Case {
    const char* mismatch;
    const char* tools;
    int delete_result;
    int outcome;
    std::vector<std::string> tail;
    std::string calls;
  } cases[] = {
      {"play", "delete", -1, 0, {question, "Yes.", tools_q, "Delete: some files stayed"},
       "choose; run_setup; accept R: " + std::string(64, 'e') + "; delete"},
      {"play", nullptr, 0, 0, {question, "Yes.", tools_q, "Keep."},
       "choose; run_setup; accept R: " + std::string(64, 'e')},
      {nullptr, "delete", 0, 2, {question, "No."}, "choose; run_setup"},
      {"Play", nullptr, 0, 2, {question, "No."}, "choose; run_setup"},
  };
  for (const auto& c : cases) {
    fakes = Fakes{};
    fakes.engine_status = "mismatch";
    fakes.delete_result = c.delete_result;
    ConsoleRun r = run_console(choose_some_game, {"yes", c.mismatch, c.tools, nullptr});
    EXPECT_EQ(r.outcome, c.outcome);
    std::vector<std::string> want = {result_line};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    // Stops the test when there are too few lines; otherwise end() - want.size() below would point
    // before the first one.
    ASSERT_GE(r.lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(r.lines.end() - want.size(), r.lines.end()), want)
        << (c.mismatch ? c.mismatch : "(unset)");
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST(ConsoleSetup, FailurePrintsTheMessageAndTheLog) {
  fakes = Fakes{};
  fakes.setup_result = -1;
  // Answers for the mismatch and the tools are set on purpose: after a failed build neither
  // question may appear, and nothing is accepted or deleted.
  ConsoleRun r = run_console(choose_some_game, {"yes", "play", "delete", nullptr});
  EXPECT_EQ(r.outcome, 2);
  EXPECT_EQ(r.lines, join(join({"No matching binary detected. Download tools now and build?",
                                "Yes.", "the game: D:\\games\\ntr.iso"},
                               kProgress),
                          {"The engine couldn't be built: the build stopped (exit 3)",
                           "The whole log is in: R:\\build\\build.log"}));
  EXPECT_EQ(r.calls, "choose; run_setup");
}

// An earlier start built an engine that differs from the release's and its question went
// unanswered: this start asks about that engine first, answered by TOLV_SETUP_MISMATCH; No
// there asks whether to build again, answered by TOLV_SETUP_ANSWER.
TEST(ConsoleSetup, AnEarlierStartsEngineIsAskedAboutFirst) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "tolv-console-unanswered";
  // Clears what an interrupted earlier run may have left, so only the files written below are
  // there.
  fs::remove_all(root);
  fs::create_directories(root / "kit");
  fs::create_directories(root / "build");
  const std::string built(64, 'd');
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the console reads the folder.
  std::ofstream(root / "kit" / "expected.txt") << "engine_sha256=" << std::string(64, 'a') << "\n";
  std::ofstream(root / "build" / "engine.sha256") << "engine_sha256=" << built << "\n";
  const std::string question = "The engine built here isn't the one this release builds. Play anyway?";
  const std::string tools_q = "Delete the tools and the code made from your game (612 MB)?";
  const std::string again = "No matching binary detected. Download tools now and build?";
  // In the first case the old engine is accepted and no build runs. In the second both answers are
  // missing, which gives No twice and outcome 1. In the third the old engine is refused and a new
  // one is built, with outcome 0 because the fakes report a match.
  struct Case {
    Env env;
    int outcome;
    std::vector<std::string> head;
    std::string calls;
  } cases[] = {
      {{nullptr, "play", nullptr, nullptr}, 0, {question, "Yes.", tools_q, "Keep."},
       "accept " + root.string() + " " + built},
      {{nullptr, nullptr, nullptr, nullptr}, 1, {question, "No.", again, "No."}, ""},
      {{"yes", nullptr, nullptr, nullptr}, 0, {question, "No.", again, "Yes.", "the game: D:\\games\\ntr.iso"},
       "choose; run_setup"},
  };
  for (const auto& c : cases) {
    fakes = Fakes{};
    // The same digest as in engine.sha256, so the engine found is the one the earlier start
    // recorded; it differs from the a's in expected.txt.
    fakes.engine_digest = built;
    ConsoleRun r = run_console(choose_some_game, c.env, root.string().c_str());
    EXPECT_EQ(r.outcome, c.outcome);
    ASSERT_GE(r.lines.size(), c.head.size());
    // Only the first lines are compared; in the third case the build's own output follows them.
    EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + c.head.size()), c.head);
    EXPECT_EQ(r.calls, c.calls);
  }
  fs::remove_all(root);
}
