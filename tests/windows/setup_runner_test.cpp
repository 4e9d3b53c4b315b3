// The build runner with the stand-in Python as the child (under Wine in the test command):
// command line and environment as received, line splitting, failures, cancelling, crashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "setup/kit.h"
#include "setup/progress.h"
#include "setup/runner.h"

namespace fs = std::filesystem;

namespace {

// Build paths arrive as host paths; Wine shows the host's root as drive Z:.
fs::path windows_path(const char* built) {
  std::string p = built;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  // With back slashes the result can be used in Windows calls and compared as text: "/out/a.exe"
  // becomes "Z:\out\a.exe".
  return fs::path(p).make_preferred();
}

// Goes through the wide form, because path::string() uses the process's code page and could lose
// the accented letter in the release folder's name.
std::string utf8(const fs::path& p) {
  char out[4096];
  wide_to_utf8(p.wstring().c_str(), out, sizeof out);
  return out;
}

std::vector<std::string> section(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "argv" || line == "command line" || line == "env") {
      inside = line == name;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

bool running_under_wine() {
  // Wine's ntdll exports this function and the one in Windows doesn't.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's loader adds its own variables to every process it starts (WINE..., SystemDrive) and
// sets SystemRoot to its own folder, whatever the block held; under Wine those are set aside
// and the block is checked without them. On Windows the child sees the block exactly.
std::vector<std::string> as_sent(const std::vector<std::string>& env) {
  if (!running_under_wine()) return env;
  std::vector<std::string> out;
  for (const auto& e : env)
    if (e.rfind("WINE", 0) != 0 && e.rfind("SystemDrive=", 0) != 0 && e.rfind("SystemRoot=", 0) != 0)
      out.push_back(e);
  return out;
}

// What identifies the process's open handles: their count where the system tells it; under
// Wine, whose count is always 0, the values of the 64 lowest free handle slots, which change
// when a handle stays open (Wine hands out the lowest free slot first).
std::vector<uintptr_t> handle_signature() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return {count};
  std::vector<HANDLE> events;
  // All 64 are created before the first is closed. Closing each at once would hand out the same
  // slot again and again.
  for (int i = 0; i < 64; ++i) events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::vector<uintptr_t> values;
  for (HANDLE e : events) {
    values.push_back(reinterpret_cast<uintptr_t>(e));
    CloseHandle(e);
  }
  return values;
}

// The receiver for run_child's lines. With cancel set it also raises that flag at line number
// cancel_after; without it, it only collects.
struct Collected {
  std::vector<std::string> lines;
  volatile int32_t* cancel = nullptr;
  size_t cancel_after = 0;
  static void take(void* context, const char* line) {
    auto* c = static_cast<Collected*>(context);
    c->lines.push_back(line);
    // The count is compared for equality, so the flag is raised once, though more lines may still
    // arrive after it.
    if (c->cancel && c->lines.size() == c->cancel_after) *c->cancel = 1;
  }
};

struct Report {
  double from, to, seconds, span;
  std::string status, log_line;
};

int record_report(void* context, double from, double to, double seconds, double span,
                  const char* status, const char* log_line) {
  // Null is stored as "(null)" and not as an empty text, so a test can tell an empty log line from
  // one that was not given.
  static_cast<std::vector<Report>*>(context)->push_back(
      {from, to, seconds, span, status ? status : "(null)", log_line ? log_line : "(null)"});
  return 0;
}

bool process_ended(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that can't be opened counts as ended, since its number is normally gone by then.
  // Otherwise it gets up to 5 seconds to finish.
  if (h == nullptr) return true;
  bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

DWORD read_pid(const fs::path& p) {
  std::ifstream in(p);
  // Stays 0 when the file is missing or holds no number.
  DWORD pid = 0;
  in >> pid;
  return pid;
}

class BuildRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            (L"tolv runner " + fs::path(::testing::UnitTest::GetInstance()->current_test_info()->name()).wstring());
    std::error_code ec;
    fs::remove_all(base_, ec);
    // The blank and the accented letter put every test's paths through quoting and through the
    // change between UTF-8 and wide text.
    root_ = base_ / L"release \u00e9";
    fs::create_directories(root_ / "tools" / "python");
    fs::create_directories(root_ / "kit");
    // The launcher's current folder is the one above the release. Files that the scripts write by
    // relative names are looked for under root_, so they also show that the child was started
    // there.
    SetCurrentDirectoryW(base_.wstring().c_str());
    fs::copy_file(windows_path(STAND_IN_PYTHON_EXE), root_ / "tools" / "python" / "python.exe");
    memset(&request_, 0, sizeof request_);
    copy_root(utf8(root_));
    // Zeroing also clears the texts and the cancel pointer, so the request and the sink are set
    // afterwards.
    memset(&job_, 0, sizeof job_);
    job_.request = &request_;
    job_.sink.report = record_report;
    job_.sink.context = &reports_;
    job_.sink.cancel = &cancel_;
  }
  void TearDown() override {
    // Leaves the folder before it is removed, as Windows keeps a process's current folder in
    // place.
    SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void copy_root(const std::string& root) { snprintf(request_.root, sizeof request_.root, "%s", root.c_str()); }
  void script(const std::string& text, const std::string& name = "kit/build_engine.py") {
    std::ofstream(root_ / fs::path(name).make_preferred(), std::ios::binary) << text;
  }
  std::string read(const std::string& relative) {
    std::ifstream in(root_ / fs::path(relative).make_preferred(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // run_child with the build's fixed head and the given own arguments.
  int run(const std::vector<std::string>& own, Collected* lines, const std::vector<const char*>& env = {"A=1"},
          volatile int32_t* cancel = nullptr) {
    KitCommand command;
    std::vector<const char*> args;
    for (const auto& a : own) args.push_back(a.c_str());
    // The list ends at a null pointer, as it carries no length. The pointers lead into own, which
    // outlives the call.
    args.push_back(nullptr);
    kit_command(&command, request_.root, args.data());
    std::vector<const char*> envp = env;
    envp.push_back(nullptr);
    // Cleared so that a message from an earlier run isn't taken for this one's.
    error_[0] = '\0';
    return run_child(command.argv, envp.data(), request_.root, Collected::take, lines, cancel,
                     error_, sizeof error_);
  }

  fs::path base_, root_;
  SetupRequest request_;
  SetupJob job_;
  volatile int32_t cancel_ = 0;
  std::vector<Report> reports_;
  char error_[512];
};

}  // namespace

TEST_F(BuildRunner, ArgumentVectorArrivesAsSent) {
  script("record seen.txt\n");
  // Each entry is a hard case for Windows quoting. In the first, the blank forces quotes, and the
  // last backslash must be doubled or it would escape the closing quote. The empty one would
  // vanish if it weren't quoted.
  const std::vector<std::string> own = {
      "C:\\with blank\\", "C:\\no_blank\\", "say \"hi\" twice \"\"", "", "two\\\\\"quoted",
      "tab\there", "caf\xc3\xa9 \xe2\x82\xac", "\\\\server\\share\\", "end"};
  Collected lines;
  ASSERT_EQ(run(own, &lines), 0) << error_;
  std::vector<std::string> argv = section(read("seen.txt"), "argv");
  // The fixed head has 9 entries: the program, five for the switches (-X and utf8 are two), the
  // script, --root and the root.
  ASSERT_EQ(argv.size(), 9 + own.size());
  EXPECT_EQ(argv[0], utf8(root_ / "tools" / "python" / "python.exe"));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 9),
            (std::vector<std::string>{"-E", "-s", "-u", "-X", "utf8",
                                      utf8(root_ / "kit" / "build_engine.py"), "--root", utf8(root_)}));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 9, argv.end()), own);
  EXPECT_EQ(lines.lines, std::vector<std::string>{});
}

TEST_F(BuildRunner, BuildScriptSeesExactlyTheTenVariablesInOrder) {
  script("record seen.txt\nprint ok\n");
  // Set in this process only to show that the child doesn't inherit it, since the list compared
  // below has no such entry.
  SetEnvironmentVariableW(L"TOLV_RUNNER_LEAK", L"from the launcher");
  wchar_t saved[260] = L"";
  const bool had_system_root = GetEnvironmentVariableW(L"SystemRoot", saved, 260) > 0;
  const std::string home = utf8(root_ / "build" / "tmp");
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::string cpus = std::to_string(info.dwNumberOfProcessors);

  // Null removes the variable, and the child then has to get C:\Windows. A folder that is set must
  // be used in all three places: PATH, SystemRoot and windir.
  struct Case { const wchar_t* system_root; std::string system; } cases[] = {
      {nullptr, "C:\\Windows"},
      {L"D:\\Sys Root", "D:\\Sys Root"},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"SystemRoot", c.system_root);
    std::error_code ec;
    // The tmp folder must be made by the run itself, so it is taken away before each case.
    fs::remove_all(root_ / "build", ec);
    ASSERT_EQ(run_build_script(&job_, nullptr), 0) << job_.message;
    std::vector<std::string> want = {
        "APPDATA=" + home, "LOCALAPPDATA=" + home, "NUMBER_OF_PROCESSORS=" + cpus,
        "PATH=" + c.system + "\\System32", "SystemRoot=" + c.system, "TEMP=" + home,
        "TMP=" + home, "TMPDIR=" + home, "USERPROFILE=" + home, "windir=" + c.system};
    // Under Wine the expected list goes through the same filter, or its SystemRoot entry would
    // have no counterpart.
    EXPECT_EQ(as_sent(section(read("seen.txt"), "env")), running_under_wine() ? as_sent(want) : want);
    EXPECT_TRUE(fs::is_directory(root_ / "build" / "tmp"));
  }
  // Restored for the tests that follow in this process; null removes it again if it wasn't there
  // before.
  SetEnvironmentVariableW(L"SystemRoot", had_system_root ? saved : nullptr);
  SetEnvironmentVariableW(L"TOLV_RUNNER_LEAK", nullptr);
  // The build run's own arguments, as the kit lays them out.
  KitRunArgs build;
  // An empty text for the test value still gives --test-gen and an empty argument, which must
  // arrive as an argument of its own.
  kit_build_args(&build, request_.root, "");
  ASSERT_EQ(run_build_script(&job_, build.argv), 0);
  std::vector<std::string> argv = section(read("seen.txt"), "argv");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 9, argv.end()),
            (std::vector<std::string>{"--xbe", utf8(root_ / "build" / "default.xbe"), "--test-gen", ""}));
}

TEST_F(BuildRunner, OutputIsSplitIntoLines) {
  // A carriage return before the line end is dropped, empty lines are kept and a last line without
  // an end still arrives. A line is cut at 4095 characters, so 5000 come as 4095 + 905. Lines are
  // passed on as C strings, so one with a zero byte ends there. Error output comes through the
  // same stream.
  struct Case { std::string script; std::vector<std::string> want; } cases[] = {
      {"write a\\r\\nb\n", {"a", "b"}},
      {"write a\\n\\nb\\n\n", {"a", "", "b"}},
      {"repeat 5000 x\n", {std::string(4095, 'x'), std::string(905, 'x')}},
      {"print out\nerror err\nwrite tail", {"out", "err", "tail"}},
      {"write bin\\x00ary\\xff\\x01\\n\n", {"bin"}},
  };
  for (const auto& c : cases) {
    script(c.script);
    Collected lines;
    EXPECT_EQ(run({}, &lines), 0) << error_;
    EXPECT_EQ(lines.lines, c.want) << c.script;
  }
}

TEST_F(BuildRunner, BuildLinesReachTheJobAndItsSink) {
  script("print step 30 600 Translating\nprint plain\nprint error: no room\n"
         "file engine/tolv_recomp.exe MZ stand-in\nprint done abc mismatch def ok\nexit 3\n");
  // The script's own exit code is returned. The done line and the error line are still read,
  // although the run failed.
  EXPECT_EQ(run_build_script(&job_, nullptr), 3);
  EXPECT_STREQ(job_.engine_sha256, "abc");
  EXPECT_STREQ(job_.engine_status, "mismatch");
  EXPECT_STREQ(job_.generated_sha256, "def");
  EXPECT_STREQ(job_.generated_status, "ok");
  EXPECT_STREQ(job_.message, "no room");
  EXPECT_EQ(read("engine/tolv_recomp.exe"), "MZ stand-in");
  // The script prints four lines, and its file command adds none.
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[0].status, "Translating");
  EXPECT_EQ(reports_[0].seconds, 30);
  EXPECT_EQ(reports_[0].span, 600);
  EXPECT_EQ(reports_[1].log_line, "plain");
}

TEST_F(BuildRunner, MissingPythonLeavesNothingBehind) {
  fs::remove(root_ / "tools" / "python" / "python.exe");
  // Taken right before and after the call, so that nothing else opens a handle in between. A pipe
  // end left open by the failed start would change it.
  const std::vector<uintptr_t> handles_before = handle_signature();
  EXPECT_EQ(run_build_script(&job_, nullptr), -1);
  const std::vector<uintptr_t> handles_after = handle_signature();
  EXPECT_EQ(job_.message, "couldn't start " + utf8(root_ / "tools" / "python" / "python.exe") + " (error 2)");
  ASSERT_FALSE(reports_.empty());
  // The reason goes to the sink as well as into the message.
  EXPECT_EQ(reports_.back().log_line, job_.message);
  EXPECT_EQ(handles_after, handles_before);
  cancel_child();  // the slot is empty: nothing to end, nothing to crash on
}

TEST_F(BuildRunner, CancelFlagEndsAChattyChildAtTheNextChunk) {
  script("pid chatty.pid\nchatty la la la\n");
  Collected lines;
  volatile int32_t cancel = 0;
  lines.cancel = &cancel;
  lines.cancel_after = 50;
  // A child that was started and then ended by a cancel reads as 1, unlike the -1 of one that
  // never started.
  EXPECT_EQ(run({}, &lines, {"A=1"}, &cancel), 1);
  EXPECT_GE(lines.lines.size(), 50u);
  EXPECT_TRUE(process_ended(read_pid(root_ / "chatty.pid")));
}

TEST_F(BuildRunner, CancelChildFromAnotherThreadEndsChildAndGrandchild) {
  // Both scripts sleep far longer than the test takes, so only the cancel can end them in time.
  script("pid grand.pid\nprint grandchild up\nsleep 600000\n", "kit/grand.txt");
  script("pid child.pid\nspawn kit/grand.txt\nsleep 600000\n");
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Waits up to 600 times 50 ms, which is 30 seconds, until both processes have written their
    // numbers.
    for (int i = 0; i < 600 && !done; ++i) {
      if (fs::exists(root_ / "grand.pid") && fs::exists(root_ / "child.pid")) {
        // The grandchild writes its number before it prints, so it gets a moment for the line that
        // is expected below.
        Sleep(100);
        cancel_child();
        return;
      }
      Sleep(50);
    }
  });
  Collected lines;
  int code = run({}, &lines);
  // Stops the waiting loop if the run ended early, so that join doesn't take the full 30 seconds.
  done = true;
  canceller.join();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(lines.lines, std::vector<std::string>{"grandchild up"});
  EXPECT_TRUE(process_ended(read_pid(root_ / "child.pid")));
  EXPECT_TRUE(process_ended(read_pid(root_ / "grand.pid")));
}

TEST_F(BuildRunner, OutputIsReadUntilTheGrandchildClosesItToo) {
  // The grandchild shares the child's output and prints only after the child has ended. Reading
  // must go on until both have closed it, and the exit code must still be the child's 4.
  script("sleep 1500\nprint grandchild done\n", "kit/grand.txt");
  script("spawn kit/grand.txt\nprint child done\nexit 4\n");
  Collected lines;
  EXPECT_EQ(run({}, &lines), 4);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"child done", "grandchild done"}));
}

TEST_F(BuildRunner, CrashReadsNegativeAndIsReportedWithAnEmptyReason) {
  script("print before\ncrash\n");
  Collected lines;
  // The code of an access violation. As a signed int it is -1073741819, so a crash can't be
  // mistaken for a usual exit code.
  EXPECT_EQ(run({}, &lines), static_cast<int>(0xC0000005));
  EXPECT_EQ(lines.lines, std::vector<std::string>{"before"});
  // An old text is put in first, so the empty message below shows that it was cleared and not just
  // never written.
  snprintf(job_.message, sizeof job_.message, "%s", "earlier text");
  EXPECT_EQ(run_build_script(&job_, nullptr), -1);
  EXPECT_STREQ(job_.message, "");
  EXPECT_EQ(reports_.back().log_line, "");
}

TEST_F(BuildRunner, CancelRaisedBetweenChildrenStartsNoChild) {
  // A quiet child would never reach the check after a chunk: the flag must stop it earlier.
  script("record started.txt\n");
  cancel_ = 1;
  EXPECT_EQ(run_build_script(&job_, nullptr), -1);
  EXPECT_STREQ(job_.message, "cancelled");
  Collected lines;
  // The runner checks the flag itself too, so a direct call also gives -1 and starts nothing.
  EXPECT_EQ(run({}, &lines, {"A=1"}, &cancel_), -1);
  EXPECT_STREQ(error_, "cancelled");
  EXPECT_FALSE(fs::exists(root_ / "started.txt"));
}

// A launcher that runs inside a job of its own: where the system can't nest jobs the child
// can't join the runner's, and cancelling must then end the process itself.
TEST_F(BuildRunner, CancelEndsAChildThatCouldNotJoinItsJob) {
  // The sleep outlasts the wait that process_ended allows, so a child that was not ended would be
  // noticed.
  script("pid child.pid\nsleep 30000\n");
  // A process can't leave a job once it is in one, so this happens in a death test's own process.
  // It exits with 3 if the outer job couldn't be set up, 4 if the child wasn't ended properly and
  // 0 if all went well.
  EXPECT_EXIT(
      {
        HANDLE outer = CreateJobObjectW(nullptr, nullptr);
        if (outer == nullptr || !AssignProcessToJobObject(outer, GetCurrentProcess())) _exit(3);
        std::thread canceller([&] {
          // Cancelling before the child runs would find nothing to end, so this waits for its
          // number first, for 30 seconds at most.
          for (int i = 0; i < 600 && !fs::exists(root_ / "child.pid"); ++i) Sleep(50);
          cancel_child();
        });
        Collected lines;
        int code = run({}, &lines);
        canceller.join();
        _exit(code == 1 && process_ended(read_pid(root_ / "child.pid")) ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}
