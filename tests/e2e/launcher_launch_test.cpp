// The engine launch end to end: command line, environment, working folder, captured output,
// run-log rotation, and the three ways an engine run ends.
#include "launcher_e2e.h"

#include <algorithm>
#include <cwchar>

namespace e2e {
namespace {

using LaunchTest = Release;

std::vector<std::wstring> run_logs(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::wstring name = entry.path().filename().wstring();
    if (name.rfind(L"run-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LaunchTest, PerUserCommandLineEnvironmentAndOutput) {
  fs::path game = make_game(L"Neon Tide (US) game");
  // A trailing backslash must not swallow the engine's closing quote.
  Outcome o = run(L"\"" + game.wstring() + L"\\\\\"", {},
                  {{L"RECOMP_GL_SCALE", L"5"}, {L"RECOMP_FULLSCREEN", L"1"}});
  EXPECT_EQ(o.code, 0u);
  EXPECT_TRUE(o.transcript.empty()) << o.transcript_text;
  std::string log = read_file(user_folder() / L"last-run.log");
  EXPECT_NE(log.find("stand-in engine on stdout"), std::string::npos) << log;
  EXPECT_NE(log.find("stand-in engine on stderr"), std::string::npos) << log;
  std::string engine = to_utf8((release_ / L"engine" / L"tolv_recomp.exe").wstring());
  EXPECT_EQ(engine_line(log, "command line: "),
            "command line: \"" + engine + "\" \"" + to_utf8(game.wstring()) + "\\\\\"");
  EXPECT_EQ(engine_line(log, "argument 1: "), "argument 1: " + to_utf8(game.wstring()) + "\\");
  EXPECT_EQ(engine_line(log, "argument 2"), "");
  EXPECT_EQ(engine_line(log, "working folder: "), "working folder: " + to_utf8(game.wstring()));
  // No scale stored: the inherited value is removed. Fullscreen off: the inherited one passes.
  EXPECT_EQ(engine_line(log, "RECOMP_GL_SCALE"), "RECOMP_GL_SCALE is not set");
  EXPECT_EQ(engine_line(log, "RECOMP_FULLSCREEN"), "RECOMP_FULLSCREEN=1");
  EXPECT_EQ(engine_line(log, "TOLV_USER_DIR"), "TOLV_USER_DIR is not set");
  EXPECT_FALSE(fs::exists(user_folder() / L"logs"));  // no rotation on a first start
}

TEST_F(LaunchTest, PortableWorkingFolderAndVariables) {
  make_portable();
  fs::path game = make_game(L"game");
  Outcome o = run(L"--scale 6 --fullscreen " + quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  fs::path portable = release_ / L"portable";
  std::string log = read_file(portable / L"logs" / L"last-run.log");
  EXPECT_EQ(engine_line(log, "working folder: "), "working folder: " + to_utf8((portable / L"logs").wstring()));
  EXPECT_EQ(engine_line(log, "RECOMP_GL_SCALE"), "RECOMP_GL_SCALE=6");
  EXPECT_EQ(engine_line(log, "RECOMP_FULLSCREEN"), "RECOMP_FULLSCREEN=1");
  EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR"), "TOLV_GAME_DIR=" + to_utf8(game.wstring()));
  EXPECT_EQ(engine_line(log, "TOLV_SAVE_DIR"), "TOLV_SAVE_DIR=" + to_utf8((portable / L"cache").wstring()));
  EXPECT_EQ(engine_line(log, "TOLV_SETTINGS_FILE"),
            "TOLV_SETTINGS_FILE=" + to_utf8((portable / L"settings.cfg").wstring()));
  EXPECT_EQ(engine_line(log, "TOLV_USER_DIR"), "TOLV_USER_DIR=" + to_utf8((portable / L"saves").wstring()));
  EXPECT_TRUE(fs::is_directory(portable / L"cache"));

  // The stored scale holds on later starts without the option.
  o = run(quoted(game));
  EXPECT_EQ(engine_line(read_file(portable / L"logs" / L"last-run.log"), "RECOMP_GL_SCALE"), "RECOMP_GL_SCALE=6");
}

TEST_F(LaunchTest, RotationKeepsFiveAndLeavesOtherFilesAlone) {
  fs::path game = make_game(L"game");
  fs::path logs = user_folder() / L"logs";
  fs::create_directories(logs);
  for (int i = 1; i <= 7; ++i) write_file(logs / (L"run-20200101-00000" + std::to_wstring(i) + L".log"), "old");
  write_file(logs / L"run-3.logold", "not a run log");  // matches run-*.log by its 8.3 name
  write_file(logs / L"notes.txt", "mine");
  write_file(user_folder() / L"last-run.log", "previous run");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  std::vector<std::wstring> left = run_logs(logs);
  ASSERT_EQ(left.size(), 6u);
  EXPECT_EQ(left[0], L"run-20200101-000004.log");  // the three oldest are gone
  EXPECT_EQ(left[3], L"run-20200101-000007.log");
  EXPECT_EQ(read_file(logs / left[4]), "previous run");  // today's name: the newest
  EXPECT_EQ(left[5], L"run-3.logold");
  EXPECT_EQ(read_file(logs / L"run-3.logold"), "not a run log");
  EXPECT_EQ(read_file(logs / L"notes.txt"), "mine");
  EXPECT_NE(read_file(user_folder() / L"last-run.log").find("stand-in engine"), std::string::npos);
}

// The local time as a run log's name.
std::wstring run_log_name_now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[64];
  swprintf(name, 64, L"run-%04u%02u%02u-%02u%02u%02u.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond);
  return name;
}

// A rotated log is named after the start of its own run, not of the run that moves it away.
TEST_F(LaunchTest, RotatedLogIsNamedAfterItsOwnRun) {
  fs::path game = make_game(L"game");
  const std::wstring before = run_log_name_now();
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  const std::wstring after = run_log_name_now();
  // The next start in a later second than the first run's end, so that the two names differ.
  std::wstring next_start = run_log_name_now();
  for (int i = 0; i < 300 && next_start == after; ++i) {
    Sleep(10);
    next_start = run_log_name_now();
  }
  o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  std::vector<std::wstring> rotated = run_logs(user_folder() / L"logs");
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_GE(rotated[0], before);
  EXPECT_LE(rotated[0], after);
  EXPECT_LT(rotated[0], next_start);
}

TEST_F(LaunchTest, RotationConsidersAtMost64Names) {
  fs::path game = make_game(L"game");
  fs::path logs = user_folder() / L"logs";
  fs::create_directories(logs);
  for (int i = 0; i < 70; ++i) write_file(logs / (L"run-2019" + std::to_wstring(1000 + i) + L".log"), "old");
  write_file(user_folder() / L"last-run.log", "previous run");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  // 71 run logs, of which the listing's first 64 take part: 59 deleted, 12 stay.
  EXPECT_EQ(run_logs(logs).size(), 12u);
}

// A portable release 232 units deep: its last-run log is 259 units, the longest the folder set
// holds, so a run log's name beside it passes 260. Wine starts no program and takes no working
// folder of 260 units or more, in either form: which form those get is the table in
// common_test.
TEST_F(LaunchTest, DeepPortableReleaseStartsAndRotates) {
  fs::path deep = root_ / L"deep";
  while (deep.wstring().size() < 222) deep /= L"folder";
  deep /= std::wstring(232 - deep.wstring().size() - 1, L'r');
  fs::create_directories(deep / L"engine");
  fs::copy_file(release_ / L"TOLV-PC.exe", deep / L"TOLV-PC.exe");
  fs::copy_file(release_ / L"engine" / L"tolv_recomp.exe", deep / L"engine" / L"tolv_recomp.exe");
  release_ = deep;
  make_portable();
  fs::path logs = release_ / L"portable" / L"logs";
  fs::create_directories(logs);
  write_file(logs / L"last-run.log", "previous run");
  ASSERT_EQ((logs / L"last-run.log").wstring().size(), 259u);
  fs::path game = make_game(L"game");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  std::string log = read_file(logs / L"last-run.log");
  EXPECT_EQ(engine_line(log, "working folder: "), "working folder: " + to_utf8(logs.wstring()));
  std::vector<std::wstring> rotated = run_logs(logs);
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_GT((logs / rotated[0]).wstring().size(), 260u);
  EXPECT_EQ(read_file(logs / rotated[0]), "previous run");
}

// The long name of a short path (the result may pass 260 units).
std::wstring long_name_of(const std::string& utf8) {
  wchar_t wide[1100], found[1100];
  if (MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 1100) <= 0) return L"";
  DWORD n = GetLongPathNameW(wide, found, 1100);
  return n > 0 && n < 1100 ? std::wstring(found) : L"";
}

// Game folders past 300 units in per-user mode, where the game folder is the engine's working
// folder, which the system keeps in 260 units (Wine copied a longer one over what follows it,
// and from about 440 units on past its buffer: the launcher died). With long names the engine
// starts in the short form of the folder; made of names that are short already, the folder has
// no form that fits, and one message names it and the limit before anything is touched.
TEST_F(LaunchTest, LongGameFolderStartsOrIsNamed) {
  const struct {
    const wchar_t* segment;
    size_t length;
    bool starts;
  } cases[] = {{L"a folder with a long name", 320, true},
               {L"a folder with a long name", 490, true},
               {L"ab", 490, false}};
  for (const auto& c : cases) {
    fs::path game = root_ / L"long";
    while (game.wstring().size() < c.length) game /= c.segment;
    game = make_game(fs::relative(game, root_).wstring());
    write_file(user_folder() / L"last-run.log", "previous run");
    Outcome o = run(quoted(game));
    const std::string log = read_file(user_folder() / L"last-run.log");
    const std::string working = engine_line(log, "working folder: ");
    const std::wstring working_long = working.size() > 16 ? long_name_of(working.substr(16)) : L"";
    // The test's own file calls stop at 260 units: the host removes the tree.
    EXPECT_TRUE(host_command("rm -rf {}", root_ / L"long"));
    ASSERT_TRUE(o.code == 0 || o.code == 1) << "the launcher crashed, exit " << std::hex << o.code << "\n"
                                             << o.transcript_text;
    if (c.starts) {
      EXPECT_EQ(o.code, 0u) << o.transcript_text;
      EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
      EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR"), "TOLV_GAME_DIR=" + to_utf8(game.wstring())) << log;
      EXPECT_LT(working.size(), 16u + 260u) << working;
      EXPECT_EQ(working_long, game.wstring()) << working;
      continue;
    }
    EXPECT_EQ(o.code, 1u) << o.transcript_text;
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
    EXPECT_NE(o.boxes[0].text.find(game.wstring()), std::wstring::npos) << to_utf8(o.boxes[0].text);
    EXPECT_NE(o.boxes[0].text.find(L"at most 258 characters"), std::wstring::npos) << to_utf8(o.boxes[0].text);
    EXPECT_EQ(log, "previous run") << "nothing is touched before the message";
    EXPECT_EQ(read_file(user_folder() / L"settings").find("game_dir=C:"), std::string::npos)
        << "the folder is not remembered";
  }
}

TEST_F(LaunchTest, EngineEndings) {
  fs::path game = make_game(L"game");
  const std::wstring log = (user_folder() / L"last-run.log").wstring();
  const std::wstring wrong_files =
      L"These files won't work with TOLV-PC.\n\nTOLV-PC is translated from one build of the game, address for "
      L"address: the standalone US disc of Neon Tide Runner (NTSC, 2002). It runs only that disc's files. The "
      L"European and Japanese releases and the Apex Circuit + TOLV combo discs are built differently, and the game "
      L"would crash a few seconds in. Use the files of a standalone US disc.\n\nThe log says what the files are:\n" +
      log;
  auto crash = [&](const wchar_t* code) {
    return L"TOLV-PC stopped unexpectedly (exit " + std::wstring(code) + L").\n\nThe log is at:\n" + log +
           L"\n\nIf you report the problem, please attach it.\n\nShow the log in its folder?";
  };
  const struct {
    const wchar_t* exit;
    DWORD code;
    std::wstring text;  // empty: no message
    MessageIcon icon;
    std::vector<std::wstring> buttons;
  } cases[] = {
      {L"0", 0, L"", MessageIcon::kNone, {}},
      {L"3", 3, wrong_files, MessageIcon::kWarning, {L"OK"}},
      {L"1", 1, crash(L"1, 0x00000001"), MessageIcon::kWarning, {L"Yes", L"No"}},
      // the code Windows shows, the form people search for, and its name
      {L"crash", 3221225477u, crash(L"3221225477, 0xC0000005: access violation"), MessageIcon::kWarning,
       {L"Yes", L"No"}},
  };
  for (const auto& c : cases) {
    write_file(user_folder() / L"settings", "game_dir=" + to_utf8(game.wstring()) + "\n");
    Outcome o = run(quoted(game), {c.buttons.size() == 2 ? IDNO : IDOK}, {{L"TOLV_STAND_IN_EXIT", c.exit}});
    EXPECT_EQ(o.code, c.code) << to_utf8(c.exit);
    if (c.text.empty()) {
      EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
      continue;
    }
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, c.text);
    EXPECT_EQ(o.boxes[0].icon, c.icon);
    EXPECT_EQ(o.boxes[0].buttons, c.buttons);
    // Only wrong files make the next start ask for the game again.
    std::string settings = read_file(user_folder() / L"settings");
    EXPECT_EQ(settings.find("game_dir=\n") != std::string::npos, c.code == 3) << settings;
  }
}

// Yes opens the file manager on the log: a window of another process comes up.
TEST_F(LaunchTest, CrashMessageYesShowsTheLog) {
  fs::path game = make_game(L"game");
  std::vector<HWND> before;
  EnumWindows([](HWND w, LPARAM l) -> BOOL { reinterpret_cast<std::vector<HWND>*>(l)->push_back(w); return TRUE; },
              reinterpret_cast<LPARAM>(&before));
  ChildProcess child = start(quoted(game), {{L"TOLV_STAND_IN_EXIT", L"crash"}});
  DWORD pid = child.pid;
  UiDriver ui(child);
  Outcome o = finish(&child, ui, {IDYES});
  EXPECT_EQ(o.code, 3221225477u) << o.transcript_text;
  struct Search {
    std::vector<HWND>* before;
    DWORD launcher;
    std::wstring found;
    DWORD found_pid;
  } search{&before, pid, L"", 0};
  for (int i = 0; i < 250 && search.found.empty(); ++i) {
    EnumWindows([](HWND w, LPARAM l) -> BOOL {
      auto* s = reinterpret_cast<Search*>(l);
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (!IsWindowVisible(w) || owner == s->launcher || owner == GetCurrentProcessId()) return TRUE;
      if (std::find(s->before->begin(), s->before->end(), w) != s->before->end()) return TRUE;
      wchar_t caption[512] = L"";
      GetWindowTextW(w, caption, 512);
      s->found = caption[0] ? caption : L"(untitled)";
      s->found_pid = owner;
      PostMessageW(w, WM_CLOSE, 0, 0);
      return FALSE;
    }, reinterpret_cast<LPARAM>(&search));
    Sleep(20);
  }
  // The file manager started in the scratch folder: it must be gone before that is removed.
  if (HANDLE manager = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, search.found_pid)) {
    if (WaitForSingleObject(manager, 5000) != WAIT_OBJECT_0) TerminateProcess(manager, 0);
    WaitForSingleObject(manager, 5000);
    CloseHandle(manager);
  }
  // Wine's file manager names its window after the folder it shows: the log's.
  EXPECT_EQ(search.found, user_folder().filename().wstring()) << "no file manager window on the log's folder";
}

TEST_F(LaunchTest, EngineMissingOrNotAProgram) {
  fs::path game = make_game(L"game");
  fs::path engine = release_ / L"engine" / L"tolv_recomp.exe";
  fs::remove(engine);
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text,
            L"engine\\tolv_recomp.exe is missing. Unzip the whole download and keep the engine folder beside "
            L"TOLV-PC.exe.");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);

  fs::create_directories(engine);  // a folder of that name is missing too
  o = run(quoted(game));
  EXPECT_EQ(o.code, 1u);
  EXPECT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  fs::remove(engine);

  write_file(engine, "not a program");
  o = run(quoted(game));
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text.rfind(L"Could not start the engine (error ", 0), 0u) << to_utf8(o.boxes[0].text);
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
}

// The test build whose rotation gives up on a held log after 300 ms, not the product's 10 s:
// what follows the rotation is the product's.
TEST_F(LaunchTest, LogHeldElsewhereRunsUncaptured) {
  fs::copy_file(windows_path(TOLV_PC_BRIEF_RETRY_EXE), release_ / L"TOLV-PC.exe", fs::copy_options::overwrite_existing);
  fs::path game = make_game(L"game");
  fs::create_directories(user_folder());
  write_file(user_folder() / L"last-run.log", "held");
  HANDLE held = CreateFileW((user_folder() / L"last-run.log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Outcome o = run(quoted(game), {IDNO}, {{L"TOLV_STAND_IN_EXIT", L"7"}});
  CloseHandle(held);
  EXPECT_EQ(o.code, 7u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_NE(o.boxes[0].text.find((user_folder() / L"last-run.log").wstring()), std::wstring::npos);
  EXPECT_EQ(read_file(user_folder() / L"last-run.log"), "held");
}

}  // namespace
}  // namespace e2e
