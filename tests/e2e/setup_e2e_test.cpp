// The first start of a release that ships a build kit, end to end under Wine + Xvfb: the
// launcher's test build (its tool table points at loopback servers of this test) downloads
// the stand-in Python and two wheels, installs them, reads the game, runs the kit's script
// (an instruction file for the stand-in Python that writes the stand-in engine), stamps the
// engine, and starts it. Then the second start goes straight to the engine.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "setup/kit.h"
#include "support/test_files.h"
#include "tools_release.h"
#include "ui_driver.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace fs = std::filesystem;

namespace {

fs::path host_path(const char* path) {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return fs::path(p);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A status line "[ NN%] status" whose percent lies in [low, high]: the console's bar glides
// with time, so a slow machine prints a point or two further on than a fast one.
bool has_status(const std::vector<std::string>& lines, const std::string& status, int low, int high) {
  for (const std::string& l : lines) {
    int percent = -1;
    char rest[128] = "";
    if (sscanf(l.c_str(), "[%d%%] %127[^\n]", &percent, rest) == 2 && status == rest &&
        percent >= low && percent <= high)
      return true;
  }
  return false;
}

// Ends Wine's desktop process (explorer.exe) in this session.
void end_desktop_process() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  CloseHandle(snap);
}

// Starts the launcher with extra variables, its standard output and error into a file (no
// file: no standard handles at all, as when started from Explorer).
struct Launcher {
  PROCESS_INFORMATION pi{};
  HANDLE out = INVALID_HANDLE_VALUE;
  bool start(const fs::path& exe, const std::wstring& args, const fs::path& out_file,
             const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = out_file.empty() ? nullptr
                           : CreateFileW(out_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      bool replaced = false;
      for (const auto& e : env) replaced = replaced || _wcsnicmp(entry.c_str(), (e.first + L"=").c_str(), e.first.size() + 1) == 0;
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& e : env) block += e.first + L"=" + e.second + L'\0';
    block += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
    return CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), exe.parent_path().wstring().c_str(),
                          &si, &pi) != 0;
  }
  DWORD wait(DWORD ms) {
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (out != nullptr) CloseHandle(out);
    return code;
  }
  ChildProcess child() const { return ChildProcess{pi.hProcess, pi.dwProcessId}; }
};

class SetupE2e : public testing::Test {
 protected:
  fs::path dir, release, game, table_file;
  std::string engine, engine_sha;
  fixtures::ToolFiles files;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  std::vector<std::pair<std::wstring, std::wstring>> env;

  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / (std::string("tolv-setup-e2e-") + info->name());
    fs::remove_all(dir);
    release = dir / "release";
    fs::create_directories(release / "portable");
    fs::current_path(dir);
    fs::copy_file(host_path(TOLV_PC_LOOPBACK_EXE), release / "TOLV-PC.exe");
    write_file_making_folders(release / "kit" / "kit.json", "{}\n");
    engine = read_file(host_path(STAND_IN_ENGINE_EXE));
    engine_sha = fixtures::sha256_text(engine);
    write_file_making_folders(release / "kit" / "expected.txt", "engine_sha256=" + engine_sha + "\n");
    // Steps, the engine, the done line. The install run follows the same instructions; the
    // build run's result replaces whatever it left.
    write_file_making_folders(release / "kit" / "build_engine.py",
              "print step 2 20 Translating the code\nsleep 300\nprint step 1 10 Linking the engine\n"
              "file engine/tolv_recomp.exe " + stand_in_escaped(engine) + "\nprint done " + engine_sha +
              " ok " + std::string(64, 'a') + " fresh\n");
    std::vector<uint8_t> xbe = fixtures::build_xbe(fixtures::supported_xbe());
    game = dir / "games" / "Neon Tide Runner";
    write_file_making_folders(game / "default.xbe", std::string(xbe.begin(), xbe.end()));
    write_file_making_folders(game / "Media" / "intro.txt", "media\n");

    files = fixtures::make_tool_files(read_file(host_path(TOLV_STAND_IN_PYTHON)));
    const char* names[3] = {"/python.tar.gz", "/capstone.whl", "/ziglang.whl"};
    std::string table;
    for (int i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<LoopbackServer>(std::vector<Reply>{Reply::kOk}, files.body[i], 16, 600));
      table += servers.back()->url(names[i]) + " " + files.sha256[i] + " " +
               std::to_string(files.body[i].size()) + "\n";
    }
    table_file = dir / "tools-table.txt";
    write_file_making_folders(table_file, table);
    env = {{L"TOLV_TEST_TOOL_TABLE", table_file.wstring()}, {L"TOLV_SETUP_ANSWER", L""},
           {L"TOLV_SETUP_TOOLS", L""}, {L"TOLV_SETUP_ONLY", L""}, {L"TOLV_STAND_IN_EXIT", L"0"}};
  }

  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    if (HasFailure()) return;
    // An ended launcher's image can stay mapped a moment longer under Wine.
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && fs::remove_all(dir, ec) == static_cast<uintmax_t>(-1); ++attempt)
      Sleep(20);
    // Wine starts its desktop process (explorer.exe) from the first program of ours that needs
    // one (the launcher, the engine, a console host), in that program's current folder, and
    // keeps the folder open for as long as it runs. Ending it lets the folder go; the next
    // window starts another.
    if (ec) {
      end_desktop_process();
      for (int attempt = 0; attempt < 100 && fs::remove_all(dir, ec) == static_cast<uintmax_t>(-1); ++attempt)
        Sleep(20);
    }
  }

  void set(const wchar_t* name, const wchar_t* value) {
    for (auto& e : env) if (e.first == name) { e.second = value; return; }
    env.emplace_back(name, value);
  }
  // An empty value stands for "not set": the launcher must not see the variable at all.
  std::vector<std::pair<std::wstring, std::wstring>> run_env() const {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const auto& e : env) if (!e.second.empty()) out.push_back(e);
    return out;
  }
  fs::path last_run_log() const { return release / "portable" / "logs" / "last-run.log"; }
};

// Launcher for an environment with unset entries: the helper above only adds; strip the
// setup's variables first so the test's own environment can't leak in.
void unset_setup_variables() {
  for (const wchar_t* name : {L"TOLV_SETUP_ANSWER", L"TOLV_SETUP_TOOLS", L"TOLV_SETUP_ONLY",
                              L"TOLV_SETUP_MISMATCH", L"TOLV_SETUP_TEST_GEN", L"TOLV_SETUP_VERBOSE"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
}

TEST_F(SetupE2e, UnattendedFirstStartThenStraightToTheEngine) {
  unset_setup_variables();
  set(L"TOLV_SETUP_ANSWER", L"yes");
  set(L"TOLV_SETUP_TOOLS", L"delete");
  Launcher first;
  ASSERT_TRUE(first.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "first.txt", run_env()));
  EXPECT_EQ(first.wait(120000), 0u);
  std::vector<std::string> out = lines_of(read_file(dir / "first.txt"));
  std::string all = read_file(dir / "first.txt");
  ASSERT_GE(out.size(), 6u) << all;
  EXPECT_EQ(out[0], "No matching binary detected. Download tools now and build?") << all;
  EXPECT_EQ(out[1], "Yes.");
  EXPECT_EQ(out[2], "the game: " + game.string());
  EXPECT_TRUE(has_status(out, "Unpacking the tools", 7, 8)) << all;
  EXPECT_TRUE(has_status(out, "Reading the game", 9, 12)) << all;
  EXPECT_TRUE(has_line(out, "[100%] The engine is built")) << all;
  EXPECT_TRUE(has_line(out, "engine " + engine_sha + " (ok), generated code " + std::string(64, 'a') + " (fresh)")) << all;
  EXPECT_TRUE(has_line(out, "Delete: done")) << all;
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  EXPECT_EQ(read_file(release / "build" / "engine.sha256"), "engine_sha256=" + engine_sha + "\n");
  EXPECT_FALSE(fs::exists(release / "tools"));
  std::string log = read_file(last_run_log());
  EXPECT_NE(log.find("stand-in engine"), std::string::npos) << log;
  EXPECT_NE(log.find("TOLV_GAME_DIR=" + game.string()), std::string::npos) << log;

  // The second start: no setup, no answers needed, the engine at once.
  set(L"TOLV_SETUP_ANSWER", L"");
  Launcher second;
  ASSERT_TRUE(second.start(release / "TOLV-PC.exe", L"", dir / "second.txt", run_env()));
  EXPECT_EQ(second.wait(60000), 0u);
  EXPECT_EQ(read_file(dir / "second.txt"), "");
  EXPECT_NE(read_file(last_run_log()).find("TOLV_GAME_DIR=" + game.string()), std::string::npos);
}

TEST_F(SetupE2e, SetupOnlyEndsAfterTheBuild) {
  unset_setup_variables();
  set(L"TOLV_SETUP_ANSWER", L"yes");
  set(L"TOLV_SETUP_ONLY", L"1");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out.txt", run_env()));
  EXPECT_EQ(run.wait(120000), 0u);
  std::vector<std::string> out = lines_of(read_file(dir / "out.txt"));
  EXPECT_TRUE(has_line(out, "Keep.")) << read_file(dir / "out.txt");
  EXPECT_TRUE(fs::exists(release / "tools" / "TOOLS.txt"));
  EXPECT_EQ(read_file(release / "build" / "engine.sha256"), "engine_sha256=" + engine_sha + "\n");
  EXPECT_FALSE(fs::exists(last_run_log()));
}

TEST_F(SetupE2e, DeclinedEndsQuietly) {
  unset_setup_variables();
  set(L"TOLV_SETUP_ANSWER", L"no");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"", dir / "out.txt", run_env()));
  EXPECT_EQ(run.wait(60000), 0u);
  // Standard output is in text mode: CR LF line ends, as Windows programs write them.
  EXPECT_EQ(read_file(dir / "out.txt"), "No matching binary detected. Download tools now and build?\r\nNo.\r\n");
  EXPECT_FALSE(fs::exists(release / "engine"));
}

// --- the typical first start, through the setup window ---------------------------------------

bool wait_file(const fs::path& path, DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    if (fs::exists(path)) return true;
    Sleep(100);
  }
  return false;
}

// Where the buttons are on the 720 x 400 window (its layout at ui scale 1; the window test's
// screenshots show the same places).
constexpr int kAskYesX = 294, kAskYesY = 176;
constexpr int kCleanupDeleteX = 294, kCleanupDeleteY = 208;

// The colour at (x, y) of the window's client area as the screen shows it.
COLORREF shown_colour(HWND window, int x, int y) {
  POINT at{x, y};
  ClientToScreen(window, &at);
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return colour;
}

// Waits until the window shows a button at (x, y): the screens draw on a plain background, so
// a colour there other than the background's (read near the corner) means the screen with the
// button is up and has drawn its frame. False after timeout_ms.
bool wait_button_drawn(HWND window, int x, int y, DWORD timeout_ms = 30000) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
    if (shown_colour(window, x, y) != shown_colour(window, 5, 5)) return true;
    Sleep(20);
  }
  return false;
}

TEST_F(SetupE2e, TypicalFirstStartFromADiscImage) {
  unset_setup_variables();
  std::vector<uint8_t> xbe = fixtures::build_xbe(fixtures::supported_xbe());
  fs::path disc = dir / "disc";
  fs::create_directories(disc);
  fixtures::write_xdvdfs((disc / "Neon Tide Runner.iso").string(),
                         fixtures::dir_node("", {fixtures::file_node("default.xbe", xbe),
                                                 fixtures::dir_node("Media", {fixtures::file_node("intro.txt", std::string("media\n"))})}),
                         {.base = fixtures::kWholeDiscBase});
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"", dir / "out.txt", run_env()));
  UiDriver ui(run.child());
  HWND window = wait_setup_window(run.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  click_at(window, kAskYesX, kAskYesY);
  ASSERT_TRUE(ui.pick_folder(disc.wstring())) << ui.transcript_text();
  ASSERT_TRUE(wait_file(release / "build" / "engine.sha256", 90000)) << read_file(release / "build" / "build.log");
  ASSERT_TRUE(wait_button_drawn(window, kCleanupDeleteX, kCleanupDeleteY)) << "the cleanup screen never showed";
  click_at(window, kCleanupDeleteX, kCleanupDeleteY);
  MessageBoxView unpack = ui.answer(IDOK, 30000);
  EXPECT_NE(unpack.hwnd, nullptr) << ui.transcript_text();
  EXPECT_EQ(run.wait(120000), 0u) << ui.transcript_text();

  EXPECT_EQ(read_file(release / "build" / "engine.sha256"), "engine_sha256=" + engine_sha + "\n");
  EXPECT_FALSE(fs::exists(release / "tools"));
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  std::string build_log = read_file(release / "build" / "build.log");
  EXPECT_NE(build_log.find("step 2 20 Translating the code"), std::string::npos) << build_log;
  std::string log = read_file(last_run_log());
  EXPECT_NE(log.find("stand-in engine"), std::string::npos) << ui.transcript_text();
  std::string settings = read_file(release / "portable" / "settings.cfg");
  EXPECT_NE(settings.find("game_dir="), std::string::npos) << settings;

  // Second start: straight to the engine.
  Launcher second;
  ASSERT_TRUE(second.start(release / "TOLV-PC.exe", L"", dir / "second.txt", run_env()));
  EXPECT_EQ(second.wait(60000), 0u);
  EXPECT_EQ(wait_setup_window(second.pi.dwProcessId, 10), nullptr);
}

// --- no OpenGL and no console: Windows' own dialogs -----------------------------------------

// The plain progress window of process pid, or null after timeout_ms.
HWND wait_progress_window(DWORD pid, DWORD timeout_ms) {
  struct Search { DWORD pid; HWND found; } search{pid, nullptr};
  for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
    EnumWindows([](HWND w, LPARAM p) -> BOOL {
      auto* s = reinterpret_cast<Search*>(p);
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      wchar_t cls[64] = L"";
      GetClassNameW(w, cls, 64);
      if (owner != s->pid || wcscmp(cls, L"TOLVSetupProgress") != 0 || !IsWindowVisible(w)) return TRUE;
      s->found = w;
      return FALSE;
    }, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    Sleep(20);
  }
  return nullptr;
}

struct ProgressRead {
  std::vector<std::wstring> rows;  // the static texts, top to bottom
  int position = -1;
};

ProgressRead read_progress_window(HWND window) {
  ProgressRead r;
  for (HWND child : descendants(window)) {
    wchar_t cls[64] = L"";
    GetClassNameW(child, cls, 64);
    DWORD_PTR value = 0;
    if (_wcsicmp(cls, L"Static") == 0) {
      wchar_t text[1024] = L"";
      if (SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &value))
        r.rows.push_back(text);
    } else if (_wcsicmp(cls, L"msctls_progress32") == 0 &&
               SendMessageTimeoutW(child, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &value)) {
      r.position = static_cast<int>(value);
    }
  }
  return r;
}

// Run by run_without_glx.sh on an Xvfb without GLX, where no OpenGL context can be made, with
// no standard handles as from Explorer: the question comes as a message box, the build runs
// behind the plain progress window, the tools question comes as a box with the window's own
// buttons, and the engine starts.
TEST_F(SetupE2e, WithoutOpenGlTheDialogsAskAndTheBuildShowsItsProgress) {
  if (!getenv("TOLV_NO_GLX")) GTEST_SKIP() << "run by run_without_glx.sh";
  unset_setup_variables();
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", fs::path(), run_env()));
  UiDriver ui(run.child());
  MessageBoxView ask = ui.answer(IDYES, 30000);
  EXPECT_EQ(ask.text, L"No matching binary detected.\n\nDownload tools now and build?") << ui.transcript_text();
  EXPECT_EQ(ask.buttons, (std::vector<std::wstring>{L"Yes", L"No"}));
  EXPECT_EQ(ask.icon, MessageIcon::kInformation);

  HWND progress = wait_progress_window(run.pi.dwProcessId, 20000);
  ASSERT_NE(progress, nullptr) << ui.transcript_text();
  std::vector<std::wstring> statuses;
  int highest = -1;
  std::wstring why;
  while (IsWindow(progress)) {
    ProgressRead r = read_progress_window(progress);
    if (r.rows.size() == 3) {
      why = r.rows[0];
      if (statuses.empty() || statuses.back() != r.rows[2]) statuses.push_back(r.rows[2]);
    }
    if (r.position > highest) highest = r.position;
    Sleep(10);
  }
  EXPECT_EQ(why.rfind(L"The setup's usual window couldn't open (", 0), 0u) << to_utf8(why);
  std::string seen;
  for (const std::wstring& s : statuses) seen += " [" + to_utf8(s) + "]";
  EXPECT_GE(highest, 7) << seen;  // past the downloads (the stand-in build is quick)
  bool translating = false;
  for (const std::wstring& s : statuses) translating = translating || s.find(L"%  Translating the code") != std::wstring::npos;
  EXPECT_TRUE(translating) << seen;

  MessageBoxView cleanup = ui.answer(IDYES, 60000);
  EXPECT_EQ(cleanup.text.rfind(L"The engine is built.\n\nDelete the tools and the code made from your game (", 0), 0u)
      << ui.transcript_text();
  EXPECT_EQ(cleanup.buttons, (std::vector<std::wstring>{L"Delete", L"Keep"}));
  EXPECT_EQ(run.wait(60000), 0u) << ui.transcript_text();
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  EXPECT_FALSE(fs::exists(release / "tools"));
  EXPECT_NE(read_file(last_run_log()).find("stand-in engine"), std::string::npos) << ui.transcript_text();
}

const std::wstring kStopBuilding = L"Stop building? The engine's build will be thrown away.";

// Cancel in the plain progress window while the kit's script runs: the script ends, no box
// follows, the launcher ends as after a No, and no engine is left.
TEST_F(SetupE2e, WithoutOpenGlCancelStopsTheBuild) {
  if (!getenv("TOLV_NO_GLX")) GTEST_SKIP() << "run by run_without_glx.sh";
  unset_setup_variables();
  write_file_making_folders(release / "kit" / "build_engine.py",
                            "pid child.txt\nprint step 10 100 Translating the code\nsleep 60000\n");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", fs::path(), run_env()));
  UiDriver ui(run.child());
  ASSERT_NE(ui.answer(IDYES, 30000).hwnd, nullptr) << ui.transcript_text();
  HWND progress = wait_progress_window(run.pi.dwProcessId, 20000);
  ASSERT_NE(progress, nullptr) << ui.transcript_text();
  ASSERT_TRUE(wait_file(release / "child.txt", 60000));
  PostMessageW(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
  // The downloads and the script's start take a moment here, and a stop that soon needs no
  // question; where they took longer, it asks first (WithoutOpenGlKeysTakeTheSafeChoices).
  if (ui.wait_window(1000).kind == WindowKind::kMessageBox)
    EXPECT_EQ(ui.answer(IDYES, 1000).text, kStopBuilding) << ui.transcript_text();
  for (int i = 0; i < 1000 && IsWindow(progress); ++i) Sleep(10);
  EXPECT_FALSE(IsWindow(progress));
  EXPECT_EQ(ui.wait_window(3000).kind, WindowKind::kNone);  // no box after a cancel
  EXPECT_EQ(run.wait(30000), 0u) << ui.transcript_text();
  EXPECT_FALSE(fs::exists(release / "engine" / "tolv_recomp.exe"));
  DWORD pid = 0;
  std::ifstream(release / "child.txt") >> pid;
  HANDLE child = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
  if (child) {  // the script ended with the setup
    EXPECT_EQ(WaitForSingleObject(child, 2000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
}

// A build that fails: the failed screen as an error box with its Close button; the launcher
// ends with its error code.
TEST_F(SetupE2e, WithoutOpenGlAFailedBuildSaysWhyInAnErrorBox) {
  if (!getenv("TOLV_NO_GLX")) GTEST_SKIP() << "run by run_without_glx.sh";
  unset_setup_variables();
  write_file_making_folders(release / "kit" / "build_engine.py",
                            "print step 10 100 Translating the code\nerror the translator gave up\nexit 3\n");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", fs::path(), run_env()));
  UiDriver ui(run.child());
  ASSERT_NE(ui.answer(IDYES, 30000).hwnd, nullptr) << ui.transcript_text();
  MessageBoxView failed = ui.answer(IDOK, 60000);
  EXPECT_EQ(failed.text.rfind(L"The engine couldn't be built.\n\n", 0), 0u) << ui.transcript_text();
  EXPECT_NE(failed.text.find(L"\n\nThe whole log is in:\n"), std::wstring::npos) << ui.transcript_text();
  EXPECT_EQ(failed.buttons, (std::vector<std::wstring>{L"Close"}));
  EXPECT_EQ(failed.icon, MessageIcon::kError);
  EXPECT_NE(run.wait(30000), 0u) << ui.transcript_text();
  EXPECT_FALSE(fs::exists(release / "engine" / "tolv_recomp.exe"));
}

// An engine that differs from the release's: the mismatch screen as a warning box with Yes and
// No; Yes writes the acceptance, then the tools question, Keep, and the engine starts.
TEST_F(SetupE2e, WithoutOpenGlAMismatchIsAskedInAWarningBox) {
  if (!getenv("TOLV_NO_GLX")) GTEST_SKIP() << "run by run_without_glx.sh";
  unset_setup_variables();
  const std::string other(64, 'e');
  write_file_making_folders(release / "kit" / "expected.txt", "engine_sha256=" + other + "\n");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", fs::path(), run_env()));
  UiDriver ui(run.child());
  ASSERT_NE(ui.answer(IDYES, 30000).hwnd, nullptr) << ui.transcript_text();
  MessageBoxView mismatch = ui.answer(IDYES, 60000);
  EXPECT_EQ(mismatch.text.rfind(L"The engine built here isn't the one this release builds.\n\nIt may still work: ", 0), 0u)
      << ui.transcript_text();
  EXPECT_EQ(mismatch.text.substr(mismatch.text.size() - 14), L"\n\nPlay anyway?") << ui.transcript_text();
  EXPECT_EQ(mismatch.buttons, (std::vector<std::wstring>{L"Yes", L"No"}));
  EXPECT_EQ(mismatch.icon, MessageIcon::kWarning);
  MessageBoxView cleanup = ui.answer(IDNO, 30000);
  EXPECT_EQ(cleanup.buttons, (std::vector<std::wstring>{L"Delete", L"Keep"})) << ui.transcript_text();
  EXPECT_EQ(run.wait(60000), 0u) << ui.transcript_text();
  EXPECT_NE(read_file(release / "build" / "engine.sha256").find("accepted=" + engine_sha), std::string::npos);
  EXPECT_TRUE(fs::exists(release / "tools"));
  EXPECT_NE(read_file(last_run_log()).find("stand-in engine"), std::string::npos) << ui.transcript_text();
}

// The boxes and the progress window from the keyboard alone: Enter takes each question's
// first choice (Yes to build, No to a differing engine, Keep for the tools), N answers No, and
// Escape on the build asks before stopping it, No first.
TEST_F(SetupE2e, WithoutOpenGlKeysTakeTheSafeChoices) {
  if (!getenv("TOLV_NO_GLX")) GTEST_SKIP() << "run by run_without_glx.sh";
  unset_setup_variables();
  const std::wstring arguments = L"\"" + game.wstring() + L"\"";
  {  // a build that runs on: Escape asks, Enter keeps it going, Escape and Y stop it
    const std::string script = read_file(release / "kit" / "build_engine.py");
    write_file_making_folders(release / "kit" / "build_engine.py",
                              "pid child.txt\nprint step 10 100 Translating the code\nsleep 60000\n");
    Launcher run;
    ASSERT_TRUE(run.start(release / "TOLV-PC.exe", arguments, fs::path(), run_env()));
    UiDriver ui(run.child());
    MessageBoxView ask = ui.answer_key(VK_RETURN, 30000);
    EXPECT_EQ(ask.default_id, IDYES) << ui.transcript_text();
    EXPECT_EQ(ask.access_keys, (std::vector<wchar_t>{L'Y', L'N'}));
    HWND progress = wait_progress_window(run.pi.dwProcessId, 20000);
    ASSERT_NE(progress, nullptr) << ui.transcript_text();
    ASSERT_TRUE(wait_file(release / "child.txt", 60000));
    Sleep(2200);  // past the seconds a stop throws away without asking
    EXPECT_EQ(focus_of(progress), GetDlgItem(progress, 2));
    send_key_to_focus(progress, VK_ESCAPE);
    MessageBoxView asked = ui.answer_key(VK_RETURN, 5000);
    EXPECT_EQ(asked.text, kStopBuilding) << ui.transcript_text();
    EXPECT_EQ(asked.default_id, IDNO);
    Sleep(500);
    ASSERT_TRUE(IsWindow(progress)) << "No goes on building";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(progress, 2)));
    send_key_to_focus(progress, VK_ESCAPE);
    EXPECT_EQ(ui.answer_key('Y', 5000).text, kStopBuilding) << ui.transcript_text();
    for (int i = 0; i < 1000 && IsWindow(progress); ++i) Sleep(10);
    EXPECT_FALSE(IsWindow(progress));
    EXPECT_EQ(run.wait(30000), 0u) << ui.transcript_text();
    EXPECT_FALSE(fs::exists(release / "engine" / "tolv_recomp.exe"));
    write_file_making_folders(release / "kit" / "build_engine.py", script);
  }
  {  // an engine that differs: No is the first choice, and N answers it
    write_file_making_folders(release / "kit" / "expected.txt", "engine_sha256=" + std::string(64, 'e') + "\n");
    Launcher run;
    ASSERT_TRUE(run.start(release / "TOLV-PC.exe", arguments, fs::path(), run_env()));
    UiDriver ui(run.child());
    ASSERT_NE(ui.answer_key(VK_RETURN, 30000).hwnd, nullptr) << ui.transcript_text();
    MessageBoxView mismatch = ui.answer_key('N', 60000);
    EXPECT_EQ(mismatch.text.substr(mismatch.text.size() - 14), L"\n\nPlay anyway?") << ui.transcript_text();
    EXPECT_EQ(mismatch.default_id, IDNO);
    EXPECT_EQ(mismatch.focus_id, IDNO);
    EXPECT_EQ(mismatch.access_keys, (std::vector<wchar_t>{L'Y', L'N'}));
    EXPECT_NE(run.wait(30000), 0u) << ui.transcript_text();
    EXPECT_EQ(read_file(release / "build" / "engine.sha256").find("accepted="), std::string::npos);
    write_file_making_folders(release / "kit" / "expected.txt", "engine_sha256=" + engine_sha + "\n");
  }
  {  // the tools question: Keep is the first choice
    fs::remove_all(release / "engine");  // whatever the No above left, a build is due again
    Launcher run;
    ASSERT_TRUE(run.start(release / "TOLV-PC.exe", arguments, fs::path(), run_env()));
    UiDriver ui(run.child());
    ASSERT_NE(ui.answer_key(VK_RETURN, 30000).hwnd, nullptr) << ui.transcript_text();
    MessageBoxView cleanup = ui.answer_key(VK_RETURN, 60000);
    EXPECT_EQ(cleanup.buttons, (std::vector<std::wstring>{L"Delete", L"Keep"})) << ui.transcript_text();
    EXPECT_EQ(cleanup.default_id, IDNO);
    EXPECT_EQ(cleanup.access_keys, (std::vector<wchar_t>{L'D', L'K'}));
    EXPECT_EQ(run.wait(60000), 0u) << ui.transcript_text();
    EXPECT_TRUE(fs::exists(release / "tools"));
  }
}

// The keyboard as a player without a mouse uses it: the keys arrive as the keyboard driver
// posts them to the launcher's setup window.
void press_key(HWND window, UINT vk) {
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(window, WM_KEYDOWN, vk, 1 | scan);
  Sleep(100);
  PostMessageW(window, WM_KEYUP, vk, 1 | scan | (1u << 30) | (1u << 31));
  Sleep(400);  // the frames that act on it
}

TEST_F(SetupE2e, KeysAloneDeclineOrBuild) {
  unset_setup_variables();
  // Tab then Enter: No is pressed, the launcher ends quietly and nothing is fetched.
  Launcher declined;
  ASSERT_TRUE(declined.start(release / "TOLV-PC.exe", L"", dir / "out.txt", run_env()));
  HWND window = wait_setup_window(declined.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  press_key(window, VK_TAB);
  press_key(window, VK_RETURN);
  EXPECT_EQ(declined.wait(30000), 0u);
  EXPECT_FALSE(fs::exists(release / "tools"));
  EXPECT_FALSE(fs::exists(release / "engine"));

  // Enter at once: Yes, the picker, the build; Escape on the last screen keeps the tools.
  Launcher built;
  ASSERT_TRUE(built.start(release / "TOLV-PC.exe", L"", dir / "out2.txt", run_env()));
  UiDriver ui(built.child());
  window = wait_setup_window(built.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out2.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  press_key(window, VK_RETURN);
  ASSERT_TRUE(ui.pick_folder(game.wstring())) << ui.transcript_text();
  ASSERT_TRUE(wait_file(release / "build" / "engine.sha256", 90000)) << read_file(release / "build" / "build.log");
  ASSERT_TRUE(wait_button_drawn(window, kCleanupDeleteX, kCleanupDeleteY)) << "the cleanup screen never showed";
  press_key(window, VK_ESCAPE);
  EXPECT_EQ(built.wait(120000), 0u) << ui.transcript_text();
  EXPECT_TRUE(fs::exists(release / "tools" / "TOOLS.txt"));
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  EXPECT_NE(read_file(last_run_log()).find("stand-in engine"), std::string::npos);
}

// Closing the window keeps what is finished. Closed on the tools question: Keep, and the game
// starts. Closed on the mismatch question: No (the launcher ends with 1), but the engine stays,
// and the next start asks about that engine at once instead of building again.
TEST_F(SetupE2e, ClosingKeepsFinishedWork) {
  unset_setup_variables();
  Launcher kept;
  ASSERT_TRUE(kept.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out.txt", run_env()));
  HWND window = wait_setup_window(kept.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  press_key(window, VK_RETURN);
  ASSERT_TRUE(wait_file(release / "build" / "engine.sha256", 90000)) << read_file(release / "build" / "build.log");
  ASSERT_TRUE(wait_button_drawn(window, kCleanupDeleteX, kCleanupDeleteY)) << "the cleanup screen never showed";
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(kept.wait(120000), 0u);
  EXPECT_TRUE(fs::exists(release / "tools" / "TOOLS.txt"));
  EXPECT_NE(read_file(last_run_log()).find("stand-in engine"), std::string::npos);

  // An engine that differs from the release's, the window closed on its question.
  fs::remove_all(release / "build");
  fs::remove(release / "engine" / "tolv_recomp.exe");
  write_file_making_folders(release / "kit" / "expected.txt", "engine_sha256=" + std::string(64, 'e') + "\n");
  Launcher refused;
  ASSERT_TRUE(refused.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out2.txt", run_env()));
  window = wait_setup_window(refused.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out2.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  press_key(window, VK_RETURN);
  ASSERT_TRUE(wait_file(release / "build" / "engine.sha256", 90000)) << read_file(release / "build" / "build.log");
  Sleep(1500);  // the mismatch screen is up
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(refused.wait(60000), 1u);
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  const std::string log = read_file(release / "build" / "build.log");

  // The next start: the question about that engine first, No chosen; Tab, Enter plays it, Escape
  // keeps the tools, and the game starts. Nothing was built again.
  Launcher next;
  ASSERT_TRUE(next.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out3.txt", run_env()));
  window = wait_setup_window(next.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out3.txt");
  Sleep(1500);
  press_key(window, VK_TAB);
  press_key(window, VK_RETURN);
  ASSERT_TRUE(wait_button_drawn(window, kCleanupDeleteX, kCleanupDeleteY)) << "the cleanup screen never showed";
  press_key(window, VK_ESCAPE);
  EXPECT_EQ(next.wait(60000), 0u);
  EXPECT_EQ(read_file(release / "build" / "engine.sha256"),
            "engine_sha256=" + engine_sha + "\naccepted=" + engine_sha + "\n");
  EXPECT_EQ(read_file(release / "build" / "build.log"), log);
  EXPECT_TRUE(fs::exists(release / "tools" / "TOOLS.txt"));
}

// The launcher's kit start against a server that takes the request for the first tool and never
// answers (the stall rule's 30 s and the time-outs are far off): closing the window while the
// download waits for the answer ends the launcher within a second, with nothing left behind.
TEST_F(SetupE2e, ClosingTheWindowDuringABlockedDownloadEndsTheLauncher) {
  unset_setup_variables();
  LoopbackServer silent({Reply::kStall}, "", 16, 120);
  ASSERT_TRUE(silent.listening());
  std::string table = silent.url("/python.tar.gz") + " " + files.sha256[0] + " 0\n";
  for (int i = 1; i < 3; ++i)
    table += servers[i]->url("/wheel.whl") + " " + files.sha256[i] + " " + std::to_string(files.body[i].size()) + "\n";
  write_file_making_folders(table_file, table);
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out.txt", run_env()));
  UiDriver ui(run.child());
  HWND window = wait_setup_window(run.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  click_at(window, kAskYesX, kAskYesY);
  for (int i = 0; i < 300 && silent.requests() == 0; ++i) Sleep(100);
  ASSERT_EQ(silent.requests(), 1) << ui.transcript_text();
  Sleep(500);  // the download waits for the answer
  PostMessageW(window, WM_CLOSE, 0, 0);  // asks "Stop building?" first
  Sleep(300);
  const ULONGLONG closed = GetTickCount64();
  PostMessageW(window, WM_CLOSE, 0, 0);  // a second close confirms
  ULONGLONG window_gone = 0;
  for (int i = 0; i < 1000 && window_gone == 0; ++i) {
    if (!IsWindow(window)) window_gone = GetTickCount64();
    else Sleep(5);
  }
  const DWORD code = run.wait(20000);
  const ULONGLONG ended = GetTickCount64();
  printf("closed during a blocked download: the window went after %llu ms, the launcher after %llu ms\n",
         window_gone - closed, ended - closed);
  EXPECT_EQ(code, 0u) << ui.transcript_text();  // cancelled: the launcher ends quietly
  ASSERT_NE(window_gone, 0u);
  EXPECT_LT(window_gone - closed, 1000u);
  EXPECT_FALSE(fs::exists(release / "tools"));
  EXPECT_FALSE(fs::exists(release / "engine"));
  EXPECT_EQ(silent.requests(), 1);
}

// --- without the network: the tools pack, a cancel, an offline PC -------------------------

const char* const kToolNames[3] = {"python.tar.gz", kCapstoneWheel, kZiglangWheel};

// A URL on a loopback port nothing listens on: a connection there is refused at once (WinHTTP's
// 12029), as on a PC without a network, and nothing leaves the machine.
std::string refused_url(const char* path) {
  LoopbackServer gone({}, "", 0, 0);
  return gone.url(path);
}

std::string count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return std::to_string(n);
}

// The tools pack's files extracted beside the launcher, and no server to reach: the setup
// asks the local tools' question, checks the files, builds, and asks nothing of the network.
TEST_F(SetupE2e, ToolsPackBesideTheLauncherBuildsOffline) {
  unset_setup_variables();
  std::string table;
  for (int i = 0; i < 3; ++i) {
    write_file_making_folders(release / "tools" / "downloads" / kToolNames[i], files.body[i]);
    table += refused_url("/tool") + " " + files.sha256[i] + " " + std::to_string(files.body[i].size()) + "\n";
  }
  write_file_making_folders(table_file, table);
  set(L"TOLV_SETUP_ANSWER", L"yes");
  set(L"TOLV_SETUP_ONLY", L"1");
  Launcher run;
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out.txt", run_env()));
  EXPECT_EQ(run.wait(120000), 0u) << read_file(dir / "out.txt");
  const std::string all = read_file(dir / "out.txt");
  std::vector<std::string> out = lines_of(all);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "No matching binary detected. Build now with local tools?") << all;
  EXPECT_TRUE(has_status(out, "Checking the tools", 0, 0)) << all;
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  const std::string log = read_file(release / "build" / "build.log");
  for (const char* name : kToolNames)
    EXPECT_NE(log.find(std::string(name) + " is here already (size and SHA-256 "), std::string::npos) << log;
  EXPECT_EQ(log.find("download try"), std::string::npos) << log;  // not one request
  for (const auto& server : servers) EXPECT_EQ(server->requests(), 0);
}

// The window closed while the second tool downloads (its server cut it, then went silent): the
// log says the player cancelled, the first tool and the second's part file stay, and the next
// start asks only for the rest of the second and for the third.
TEST_F(SetupE2e, CancelThenAStartFetchesOnlyWhatIsMissing) {
  unset_setup_variables();
  ServerOptions ranged;
  ranged.etag = "\"capstone-1\"";
  ranged.ranges = true;
  ranged.cut_after = 1000;
  ranged.max_seconds = 120;
  LoopbackServer capstone({Reply::kCutBody, Reply::kStall, Reply::kOk}, files.body[1], ranged);
  ASSERT_TRUE(capstone.listening());
  write_file_making_folders(table_file, servers[0]->url("/python.tar.gz") + " " + files.sha256[0] + " 0\n" +
                                            capstone.url("/capstone.whl") + " " + files.sha256[1] + " " +
                                            std::to_string(files.body[1].size()) + "\n" +
                                            servers[2]->url("/ziglang.whl") + " " + files.sha256[2] + " " +
                                            std::to_string(files.body[2].size()) + "\n");
  Launcher first;
  ASSERT_TRUE(first.start(release / "TOLV-PC.exe", L"", dir / "out.txt", run_env()));
  UiDriver ui(first.child());
  HWND window = wait_setup_window(first.pi.dwProcessId, 20000);
  ASSERT_NE(window, nullptr) << read_file(dir / "out.txt");
  ASSERT_TRUE(wait_button_drawn(window, kAskYesX, kAskYesY)) << "the question never showed";
  click_at(window, kAskYesX, kAskYesY);
  ASSERT_TRUE(ui.pick_folder(game.wstring())) << ui.transcript_text();
  for (int i = 0; i < 300 && capstone.requests() < 2; ++i) Sleep(100);
  ASSERT_EQ(capstone.requests(), 2) << read_file(release / "build" / "build.log");
  Sleep(300);  // the second try waits for its answer
  PostMessageW(window, WM_CLOSE, 0, 0);  // asks "Stop building?" first
  Sleep(300);
  PostMessageW(window, WM_CLOSE, 0, 0);  // a second close confirms
  EXPECT_EQ(first.wait(30000), 0u) << ui.transcript_text();
  const fs::path downloads = release / "tools" / "downloads";
  const std::string log = read_file(release / "build" / "build.log");
  EXPECT_NE(log.find("\nthe player cancelled the setup\n"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "cancelled"), "1") << log;
  EXPECT_EQ(log.find("couldn't install"), std::string::npos) << log;
  EXPECT_EQ(read_file(downloads / kToolNames[0]), files.body[0]);
  EXPECT_EQ(read_file(downloads / (std::string(kCapstoneWheel) + ".part")), files.body[1].substr(0, 1000));
  EXPECT_TRUE(fs::exists(downloads / (std::string(kCapstoneWheel) + ".part.meta")));
  EXPECT_EQ(servers[0]->requests(), 1);
  EXPECT_EQ(servers[2]->requests(), 0);

  set(L"TOLV_SETUP_ANSWER", L"yes");
  set(L"TOLV_SETUP_ONLY", L"1");
  Launcher second;
  ASSERT_TRUE(second.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "second.txt", run_env()));
  EXPECT_EQ(second.wait(120000), 0u) << read_file(dir / "second.txt");
  EXPECT_EQ(read_file(release / "engine" / "tolv_recomp.exe"), engine);
  EXPECT_EQ(servers[0]->requests(), 1);  // the first tool was kept
  ASSERT_EQ(capstone.requests(), 3);
  EXPECT_NE(capstone.request(2).find("Range: bytes=1000-\r\n"), std::string::npos) << capstone.request(2);
  EXPECT_NE(capstone.request(2).find("If-Range: \"capstone-1\"\r\n"), std::string::npos) << capstone.request(2);
  EXPECT_EQ(capstone.body_bytes_sent(2), files.body[1].size() - 1000);
  EXPECT_EQ(servers[2]->requests(), 1);
  const std::string log2 = read_file(release / "build" / "build.log");
  EXPECT_NE(log2.find("python.tar.gz is here already"), std::string::npos) << log2;
  EXPECT_NE(log2.find(std::string("going on with ") + kCapstoneWheel + " from byte 1000"), std::string::npos) << log2;
}

// No network and no pack: each connection is refused at once, so after one quick second try
// the setup stops within seconds and says the PC seems to be offline, naming this release's
// tools pack. Nothing is left in a tools folder.
TEST_F(SetupE2e, OfflineWithoutThePackEndsSoonAndSaysSo) {
  unset_setup_variables();
  write_file_making_folders(release / "VERSION", "2.5.1-rc2\r\n");
  std::string table;
  for (int i = 0; i < 3; ++i)
    table += refused_url("/tool") + " " + files.sha256[i] + " " + std::to_string(files.body[i].size()) + "\n";
  write_file_making_folders(table_file, table);
  set(L"TOLV_SETUP_ANSWER", L"yes");
  Launcher run;
  const ULONGLONG started = GetTickCount64();
  ASSERT_TRUE(run.start(release / "TOLV-PC.exe", L"\"" + game.wstring() + L"\"", dir / "out.txt", run_env()));
  const DWORD code = run.wait(60000);
  const ULONGLONG took = GetTickCount64() - started;
  const std::string all = read_file(dir / "out.txt");
  printf("offline, no tools pack: the launcher ended %llu ms after its start\n", took);
  EXPECT_NE(code, 0u) << all;
  EXPECT_LT(took, 15000u) << all;
  std::vector<std::string> out = lines_of(all);
  bool waited = false;
  for (const std::string& l : out)
    waited = waited || l.find("] Downloading the tools: python.tar.gz, trying again in 2 s. The last try: couldn't "
                              "reach 127.0.0.1 (error 12029): is the PC online?") != std::string::npos;
  EXPECT_TRUE(waited) << all;
  EXPECT_NE(all.find("The engine couldn't be built: couldn't reach 127.0.0.1: the PC seems to be offline (error "
                     "12029). Connect it to the internet and start TOLV-PC again, or extract "
                     "TOLV-PC-2.5.1-rc2-tools.zip beside TOLV-PC.exe.\r\n"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("busy"), std::string::npos) << all;
  const std::string log = read_file(release / "build" / "build.log");
  EXPECT_EQ(count_of(log, "download try"), "2") << log;
  EXPECT_FALSE(fs::exists(release / "tools"));
}

}  // namespace
