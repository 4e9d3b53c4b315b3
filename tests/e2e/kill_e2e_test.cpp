// A kill at any moment of the setup, end to end under Wine: the kill-point build of the
// launcher (TOLV-PC-kill.exe) ends itself where TOLV_TEST_KILL_AT says, as a kill would,
// and the next start of the same release must find nothing it trusts without checking:
// no child of the killed one left holding the tools, a cleanup finished, a built engine
// stamped rather than built again, no temporary file left for good. The setup runs on the
// console (TOLV_SETUP_ANSWER), whose output each start's checks read.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "setup/cleanup.h"
#include "setup/kit.h"
#include "support/small_disk.h"
#include "support/test_files.h"
#include "tools_release.h"
#include "xbe_writer.h"

namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::wstring, std::wstring>>;

constexpr DWORD kKilled = 137;  // what kill_points.cpp ends the launcher with

fs::path from_host(const char* path) {
  std::string p = path;
  return fs::path(p[0] == '/' ? "Z:" + p : p);
}

// remove_all that waits out handles Wine closes a moment after a process has ended.
void remove_retrying(const fs::path& path) {
  std::error_code ec;
  for (int i = 0; i < 100 && fs::remove_all(path, ec) == static_cast<uintmax_t>(-1); ++i) Sleep(20);
}

struct Start {
  DWORD code = 0xFFFFFFFFu;
  std::string out;
  ULONGLONG ms = 0;
};

// The environment of this test with the setup's variables taken out and env put in.
std::wstring environment_block(const Env& env) {
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* p = current; *p; p += wcslen(p) + 1)
    if (_wcsnicmp(p, L"TOLV_SETUP_", 11) != 0 && _wcsnicmp(p, L"TOLV_TEST_KILL_AT=", 18) != 0) block += std::wstring(p) + L'\0';
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : env) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

// Programs running from folder (a killed launcher's children would be).
std::vector<std::wstring> programs_under(const fs::path& folder) {
  std::vector<std::wstring> found;
  const std::wstring prefix = folder.wstring() + L"\\";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD units = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, image, &units) && _wcsnicmp(image, prefix.c_str(), prefix.size()) == 0)
      found.push_back(image);
    CloseHandle(process);
  }
  CloseHandle(snap);
  return found;
}

class KillE2e : public testing::Test {
 protected:
  fs::path dir, release, game;
  std::string engine, engine_sha;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  fs::path table_file;
  int releases = 0;

  void SetUp() override {
    dir = fs::temp_directory_path() /
          (std::string("tolv-kill-e2e-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    fresh_release();
    std::vector<uint8_t> xbe = fixtures::build_xbe(fixtures::supported_xbe());
    game = dir / "games" / "Neon Tide Runner";
    write_file_making_folders(game / "default.xbe", std::string(xbe.begin(), xbe.end()));
    write_file_making_folders(game / "Media" / "intro.txt", "media\n");
    fixtures::ToolFiles files = fixtures::make_tool_files(read_file(from_host(TOLV_STAND_IN_PYTHON)));
    std::string table;
    for (int i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<LoopbackServer>(std::vector<Reply>{Reply::kOk}, files.body[i], 64, 600));
      table += servers.back()->url("/tool") + " " + files.sha256[i] + " " + std::to_string(files.body[i].size()) + "\n";
    }
    table_file = dir / "tools-table.txt";
    write_file_making_folders(table_file, table);
  }

  // A release that ships a kit which names no engine, so that only the build's stamp vouches
  // for the engine. The script makes the engine and the code a cleanup deletes.
  // Each in a folder of its own: what a kill left of the one before may hold its files.
  void fresh_release(const fs::path& base = fs::path()) {
    release = (base.empty() ? dir : base) / ("release-" + std::to_string(++releases));
    fs::remove_all(release);
    fs::create_directories(release / "portable");
    fs::current_path(dir);
    fs::copy_file(from_host(TOLV_PC_KILL_EXE), release / "TOLV-PC.exe");
    write_file_making_folders(release / "kit" / "kit.json", "{}\n");
    engine = read_file(from_host(STAND_IN_ENGINE_EXE));
    engine_sha = fixtures::sha256_text(engine);
    write_file_making_folders(release / "kit" / "build_engine.py",
                              "print step 1 10 Translating the code\n"
                              "file build/generated/code.c made from the game\nfile build/work/a.txt w\n"
                              "file build/obj/a.o o\nfile build/tmp/t.txt t\n"
                              "file engine/tolv_recomp.exe " + stand_in_escaped(engine) + "\nprint done " +
                                  engine_sha + " ok " + std::string(64, 'a') + " fresh\n");
  }

  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    if (HasFailure()) return;
    remove_retrying(dir);
  }

  // One start with the game on its command line: answers as given ("no" where no setup is
  // expected, so that one that comes anyway says so at once), the kill point when one is named.
  Start start(const std::wstring& answer, const std::wstring& tools, const std::wstring& kill_at = L"",
              bool setup_only = false, DWORD kill_after_ms = INFINITE) {
    Env env = {{L"TOLV_TEST_TOOL_TABLE", table_file.wstring()}, {L"TOLV_STAND_IN_EXIT", L"0"}};
    if (!answer.empty()) env.emplace_back(L"TOLV_SETUP_ANSWER", answer);
    if (!tools.empty()) env.emplace_back(L"TOLV_SETUP_TOOLS", tools);
    if (!kill_at.empty()) env.emplace_back(L"TOLV_TEST_KILL_AT", kill_at);
    if (setup_only) env.emplace_back(L"TOLV_SETUP_ONLY", L"1");
    const fs::path out_file = dir / "out.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(out_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    const fs::path exe = release / "TOLV-PC.exe";
    std::wstring line = L"\"" + exe.wstring() + L"\" \"" + game.wstring() + L"\"";
    std::wstring block = environment_block(env);
    PROCESS_INFORMATION pi{};
    Start s;
    const ULONGLONG began = GetTickCount64();
    if (CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       block.data(), release.wstring().c_str(), &si, &pi)) {
      if (kill_after_ms != INFINITE && WaitForSingleObject(pi.hProcess, kill_after_ms) == WAIT_TIMEOUT)
        TerminateProcess(pi.hProcess, kKilled);
      if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
      GetExitCodeProcess(pi.hProcess, &s.code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    s.ms = GetTickCount64() - began;
    CloseHandle(out);
    s.out = read_file(out_file);
    return s;
  }

  // The children of a killed launcher end with its job: give the system a moment.
  std::vector<std::wstring> strays() {
    std::vector<std::wstring> found;
    for (int i = 0; i < 50 && !(found = programs_under(release / "tools")).empty(); ++i) Sleep(20);
    return found;
  }

  bool cleaned_up() const {
    for (const char* entry : {kToolsFolder, kBuildGenerated, kBuildWork, kBuildObj, kBuildTmp, kBuildXbe, kCleanupMark})
      if (fs::exists(release / entry)) return false;
    return true;
  }

  std::string stamp() const { return read_file(release / kEngineStamp); }

  // The start after a build whose stamp is missing: no setup and no word, the engine stamped
  // from the build log, which stays as the build left it (nothing was built again).
  Start next_start_stamps() {
    const std::string log = read_file(release / kBuildLog);
    const Start next = start(L"no", L"");
    EXPECT_EQ(next.code, 0u) << next.out;
    EXPECT_EQ(next.out, "");
    EXPECT_EQ(stamp(), "engine_sha256=" + engine_sha + "\n");
    EXPECT_EQ(read_file(release / kBuildLog), log);
    return next;
  }

  // A release in folder name of the small disk, or, where there is none, an empty path and the
  // reason in why.
  fs::path release_on_small_disk(const char* name, std::string* why) {
    disk_ = std::make_unique<SmallDisk>(dir.string());
    if (disk_->path().empty()) {
      *why = disk_->reason();
      return fs::path();
    }
    const fs::path base = fs::path(disk_->path() + "\\") / name;
    remove_retrying(base);
    fs::create_directories(base);
    fresh_release(base);
    return base;
  }
  std::unique_ptr<SmallDisk> disk_;
};

std::string narrow(const std::wstring& w) { return fs::path(w).string(); }

void report(const char* stage, const std::string& point, bool clean, const Start& next) {
  printf("kill %s at \"%s\": recovered %s, the next start took %llu ms\n", stage, point.c_str(),
         clean ? "cleanly" : "NOT cleanly", next.ms);
}

// Killed with a child made and not yet running (the install run's, the build run's): nothing
// of it may run on, and the next start installs or deletes the tools as if nothing had been.
TEST_F(KillE2e, KilledBeforeTheChildRunsLeavesNoStrayChild) {
  for (const wchar_t* point : {L"child made#1", L"child made#2"}) {
    SCOPED_TRACE(narrow(point));
    fresh_release();
    const Start killed = start(L"yes", L"keep", point);
    ASSERT_EQ(killed.code, kKilled) << killed.out;
    const std::vector<std::wstring> left = strays();
    EXPECT_TRUE(left.empty()) << narrow(left.empty() ? L"" : left[0]);
    const Start next = start(L"yes", L"delete", L"", true);
    EXPECT_EQ(next.code, 0u) << next.out;
    EXPECT_NE(next.out.find("Delete: done"), std::string::npos) << next.out;
    EXPECT_EQ(stamp(), "engine_sha256=" + engine_sha + "\n");
    EXPECT_TRUE(cleaned_up());
    report("the setup", narrow(point), next.code == 0 && cleaned_up(), next);
  }
}

// What a launcher killed in the gap of the fallback (a child made outside any job) would
// leave: a suspended tools Python holding its program. The next setup ends it and goes on.
TEST_F(KillE2e, AToolsProcessAKilledSetupLeftIsEndedByTheNextOne) {
  ASSERT_EQ(start(L"yes", L"keep", L"", true).code, 0u);
  fs::remove(release / kEngineStamp);
  fs::remove(release / kEngineExe);
  const fs::path python = release / kToolsPython;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION stray{};
  std::wstring line = L"\"" + python.wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(python.wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, release.wstring().c_str(), &si, &stray));
  const Start next = start(L"yes", L"delete", L"", true);
  const bool ended = WaitForSingleObject(stray.hProcess, 0) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(stray.hProcess, 0);
  CloseHandle(stray.hThread);
  CloseHandle(stray.hProcess);
  EXPECT_TRUE(ended);
  EXPECT_EQ(next.code, 0u) << next.out;
  EXPECT_NE(next.out.find("Delete: done"), std::string::npos) << next.out;
  EXPECT_NE(read_file(release / kBuildLog).find("ended 1 process that an earlier setup left running"), std::string::npos);
  EXPECT_TRUE(cleaned_up());
  report("the setup's fallback", "child outside its job", ended && cleaned_up(), next);
}

// Killed while the tools and the generated code go: the next start, which needs no setup,
// finishes the cleanup before anything else and says nothing of it.
TEST_F(KillE2e, KilledDuringTheCleanupTheNextStartFinishesIt) {
  for (const wchar_t* point : {L"cleanup marked", L"cleanup entry#1", L"cleanup entry#4"}) {
    SCOPED_TRACE(narrow(point));
    fresh_release();
    ASSERT_EQ(start(L"yes", L"delete", point).code, kKilled);
    ASSERT_TRUE(fs::exists(release / kBuildXbe));  // the last to go: the kill left it
    const Start next = start(L"no", L"");
    EXPECT_EQ(next.code, 0u) << next.out;
    EXPECT_EQ(next.out, "");
    EXPECT_TRUE(cleaned_up());
    EXPECT_EQ(stamp(), "engine_sha256=" + engine_sha + "\n");
    EXPECT_NE(read_file(release / "portable" / "logs" / "last-run.log").find("stand-in engine"), std::string::npos);
    report("the cleanup", narrow(point), next.code == 0 && cleaned_up(), next);
  }
}

// Killed with the engine built and not yet stamped, with the temporaries a kill during the
// stamp's or the identity's write leaves: the next start stamps the engine instead of building
// it again, removes the temporaries, and starts the game without a word.
TEST_F(KillE2e, KilledBetweenEngineAndStampTheNextStartStampsIt) {
  ASSERT_EQ(start(L"yes", L"keep", L"engine built").code, kKilled);
  ASSERT_FALSE(fs::exists(release / kEngineStamp));
  write_file(release / "build" / "engine.sha256.4242.tmp", "engine_sha256=" + engine_sha.substr(0, 10));
  write_file(release / "build" / "engine.identity.4243.tmp", "volume=00");
  const Start next = next_start_stamps();
  EXPECT_FALSE(fs::exists(release / "build" / "engine.sha256.4242.tmp"));
  EXPECT_FALSE(fs::exists(release / "build" / "engine.identity.4243.tmp"));
  EXPECT_NE(read_file(release / "portable" / "logs" / "last-run.log").find("stand-in engine"), std::string::npos);
  report("the stamp", "engine built", next.code == 0 && next.out.empty(), next);
}

// A stamp that can't be written is said, with the engine called built; the next start that
// can write it does so from the build log, without a build.
TEST_F(KillE2e, AStampThatCantBeWrittenIsSaidAndTheNextStartWritesIt) {
  fs::create_directories(release / kEngineStamp / "in the way");
  const Start first = start(L"yes", L"keep", L"", true);
  EXPECT_NE(first.code, 0u);
  EXPECT_NE(first.out.find("couldn't write " + (release / "build" / "engine.sha256").string() + ": "), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find(". The engine itself is built: start TOLV-PC again, and it is stamped without a new build"),
            std::string::npos)
      << first.out;
  fs::remove_all(release / kEngineStamp);
  next_start_stamps();
}

// Temporaries of the setup's whole-file writes in the build folder.
std::vector<std::string> temporaries_in(const fs::path& build) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(build, ec))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  return found;
}

// Killed from outside at moments spread over a whole first start (downloads, unpacking, both
// runs, the stamp, the cleanup): each time the next start ends well, with the engine stamped,
// no child left and nothing half written.
TEST_F(KillE2e, KilledAtAnyMomentTheNextStartEndsWell) {
  const Start whole = start(L"yes", L"delete", L"", true);
  ASSERT_EQ(whole.code, 0u) << whole.out;
  constexpr int kPoints = 12;
  int clean = 0;
  ULONGLONG slowest = 0;
  for (int i = 0; i < kPoints; ++i) {
    const DWORD at = static_cast<DWORD>(whole.ms * i / kPoints);
    SCOPED_TRACE("killed after " + std::to_string(at) + " ms");
    fresh_release();
    start(L"yes", L"delete", L"", true, at);
    const std::vector<std::wstring> left = strays();
    EXPECT_TRUE(left.empty()) << narrow(left.empty() ? L"" : left[0]);
    const Start next = start(L"yes", L"delete", L"", true);
    EXPECT_EQ(next.code, 0u) << next.out;
    EXPECT_EQ(stamp(), "engine_sha256=" + engine_sha + "\n");
    EXPECT_FALSE(fs::exists(release / kCleanupMark));
    EXPECT_TRUE(temporaries_in(release / "build").empty());
    if (next.code == 0 && left.empty() && !fs::exists(release / kCleanupMark)) ++clean;
    slowest = std::max(slowest, next.ms);
  }
  printf("killed from outside at %d moments over a first start of %llu ms: %d recovered cleanly, the slowest "
         "next start took %llu ms\n", kPoints, whole.ms, clean, slowest);
}

// --- a full disk (run by tests/windows/small_disk.sh, with the release on its small disk) ----

// Fills the disk that holds folder until a write is refused for want of space, and, while
// *going is set, takes what the system frees later (a file the launcher closes late) too.
void fill_disk(const fs::path& folder, const std::atomic<bool>* going = nullptr) {
  HANDLE out = CreateFileW((folder / "filler.bin").wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  static char block[65536];
  do {
    for (DWORD size = sizeof block; size > 0; size /= 2) {
      DWORD wrote = 0;
      while (WriteFile(out, block, size, &wrote, nullptr) && wrote == size) {
      }
    }
    Sleep(1);
  } while (going != nullptr && *going);
  CloseHandle(out);
}

// The disk fills during the first download: that is said, at once, and not as a busy site.
TEST_F(KillE2e, SmallDiskFullDuringADownloadSaysSoAtOnce) {
  std::string why;
  const fs::path base = release_on_small_disk("full-download", &why);
  if (base.empty()) GTEST_SKIP() << why;
  fill_disk(base);
  fs::remove(base / "filler.bin");
  const uintmax_t free_bytes = fs::space(base).available;
  write_file(base / "filler.bin", std::string(free_bytes > 200000 ? free_bytes - 200000 : 0, 'f'));
  const Start first = start(L"yes", L"keep");
  EXPECT_NE(first.code, 0u);
  EXPECT_NE(first.out.find("The engine couldn't be built: the disk is full: " +
                           (release / "tools" / "downloads" / "python.tar.gz.part").string() +
                           " couldn't be written. Free some space on that disk and start TOLV-PC again"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("busy"), std::string::npos) << first.out;
  EXPECT_EQ(servers[0]->requests(), 1);  // not tried again
  remove_retrying(base);
}

// The disk fills while the build runs, so that the stamp is the write it refuses: that is said
// with the engine called built, and the start after space was made stamps it without a build.
TEST_F(KillE2e, SmallDiskFullAtTheStampIsSaidAndTheNextStartStamps) {
  std::string why;
  const fs::path base = release_on_small_disk("full-stamp", &why);
  if (base.empty()) GTEST_SKIP() << why;
  write_file(release / "kit" / "build_engine.py",
             "stop-if-arg --install-only\nfile engine/tolv_recomp.exe " + stand_in_escaped(engine) +
                 "\nfile build/engine-written yes\nsleep 1500\n"
             "print done " + engine_sha + " ok " + std::string(64, 'a') + " fresh\n");
  std::atomic<bool> going{true};
  std::thread filler([&] {
    for (int i = 0; i < 600 && !fs::exists(release / "build" / "engine-written"); ++i) Sleep(50);
    fill_disk(base, &going);
  });
  const Start first = start(L"yes", L"keep", L"", true);
  going = false;
  filler.join();
  EXPECT_NE(first.code, 0u);
  EXPECT_NE(first.out.find("couldn't write " + (release / "build" / "engine.sha256").string() + ": "), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("(error 112). The engine itself is built: free some space on that disk and start TOLV-PC "
                           "again, and it is stamped without a new build"),
            std::string::npos)
      << first.out;
  fs::remove(base / "filler.bin");
  next_start_stamps();
  remove_retrying(base);
}

}  // namespace
