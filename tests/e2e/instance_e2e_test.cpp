// Starts of the real TOLV-PC.exe while another runs in the same user folder (or release
// folder, in portable mode), and kills: a second start makes no engine, unpack or settings
// write and leaves the first's log alone; whatever stops a launcher, the next start works and
// finds every save copied whole.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "launcher_e2e.h"
#include "ui_driver_unpack.h"
#include "unpack_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace e2e {
namespace {

using namespace fixtures;
bool wait_for(const std::function<bool()>& done, DWORD timeout_ms);

class InstanceTest : public Release {
 protected:
  // Engines that play until the test has seen what it waits for and writes stop_file().
  fs::path stop_file() const { return root_ / L"stop-playing"; }
  Env playing() const { return {{L"TOLV_STAND_IN_UNTIL", stop_file().wstring()}}; }

  // A start whose engine plays; no process when the engine never started.
  ChildProcess start_playing(const fs::path& game) {
    fs::remove(stop_file());
    ChildProcess first = start(quoted(game), playing());
    if (wait_for([&] { return read_file(last_run_log()).find("stand-in engine on stdout") != std::string::npos; },
                 20000))
      return first;
    TerminateProcess(first.process, 9);
    CloseHandle(first.process);
    return {};
  }
};

const std::wstring kAlreadyRunning =
    L"TOLV-PC is already running.\n\nThe game may still be running too: switch to it, or wait until it ends "
    L"before you start TOLV-PC again.";

bool wait_for(const std::function<bool()>& done, DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 5) {
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::wstring> names_in(const fs::path& folder) {
  std::vector<std::wstring> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    names.push_back(it->path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// Two starts while the game runs, per user and portable: the second says so and ends; the
// first's engine is the only one, its log whole, and no setting of the second is written.
TEST_F(InstanceTest, SecondStartWhileTheGameRuns) {
  const fs::path game = make_game(L"Game");
  for (const bool portable : {false, true}) {
    if (portable) make_portable();
    ChildProcess first = start_playing(game);
    ASSERT_NE(first.process, nullptr) << "the first engine never started, portable " << portable;
    const std::string settings_before = read_file(settings_file());

    Outcome second = run(L"--scale 3 " + quoted(game), {IDOK}, playing());
    EXPECT_EQ(second.code, 0u) << second.transcript_text;
    ASSERT_EQ(second.boxes.size(), 1u) << second.transcript_text;
    EXPECT_EQ(second.boxes[0].text, kAlreadyRunning);
    EXPECT_EQ(second.boxes[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(read_file(settings_file()), settings_before) << "portable " << portable;

    write_file(stop_file(), "");
    UiDriver ui(first);
    Outcome o = finish(&first, ui);
    EXPECT_EQ(o.code, 0u) << o.transcript_text;
    EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
    const std::string log = read_file(last_run_log());
    EXPECT_EQ(count_of(log, "stand-in engine on stdout"), 1u) << log;
    EXPECT_NE(log.find("stand-in engine ran until told to stop"), std::string::npos) << "the first run's log is whole:\n" << log;
    for (const std::wstring& name : names_in(logs_folder()))
      EXPECT_EQ(name.rfind(L"run-", 0), std::wstring::npos) << "the second rotated a log: " << to_utf8(name);

    // Ended, the first leaves nothing behind that stops the next start.
    Outcome next = run(quoted(game));
    EXPECT_EQ(next.code, 0u) << next.transcript_text;
    EXPECT_TRUE(next.boxes.empty()) << next.transcript_text;
  }
}

const std::wstring kGameStillRunning =
    L"The game is still running.\n\nSwitch to it, or wait until it ends before you start TOLV-PC again.";

// How long a start took, shown with the test's output (not a limit).
struct Stopwatch {
  ULONGLONG from = GetTickCount64();
  void say(const char* what) const {
    std::printf("[ timing   ] %s: %llu ms\n", what, static_cast<unsigned long long>(GetTickCount64() - from));
  }
};

void kill(ChildProcess* child) {
  TerminateProcess(child->process, 9);
  WaitForSingleObject(child->process, 10000);
  CloseHandle(child->process);
  child->process = nullptr;
}

std::vector<std::wstring> run_logs_in(const fs::path& folder) {
  std::vector<std::wstring> logs;
  for (const std::wstring& name : names_in(folder))
    if (name.rfind(L"run-", 0) == 0) logs.push_back(name);
  return logs;
}

// At most five run logs, none of them empty.
void expect_sound_run_logs(const fs::path& folder, const char* when) {
  const std::vector<std::wstring> logs = run_logs_in(folder);
  EXPECT_LE(logs.size(), 5u) << when;
  for (const std::wstring& name : logs) EXPECT_NE(read_file(folder / name), "") << when << ": " << to_utf8(name);
}

// A launcher killed while its engine plays: the engine goes on, and the lock with it. A start
// meanwhile says the game still runs, in front of every window, and starts nothing (no second
// engine, no rotation, the log whole); once the engine ends, a start plays.
TEST_F(InstanceTest, KilledLauncherLeavesTheGameRunning) {
  const fs::path game = make_game(L"Game");
  for (const bool portable : {false, true}) {
    if (portable) make_portable();
    ChildProcess first = start_playing(game);
    ASSERT_NE(first.process, nullptr) << "the first engine never started, portable " << portable;
    kill(&first);

    Stopwatch refused;
    ChildProcess second = start(quoted(game), playing());
    UiDriver ui(second);
    FoundWindow box = ui.wait_window();
    ASSERT_EQ(box.kind, WindowKind::kMessageBox) << "portable " << portable;
    EXPECT_EQ(GetForegroundWindow(), box.hwnd) << "the box is in front";
    Outcome o = finish(&second, ui, {IDOK});
    refused.say(portable ? "start while the game runs (portable)" : "start while the game runs");
    EXPECT_EQ(o.code, 0u) << o.transcript_text;
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, kGameStillRunning);
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kInformation);
    const std::string log = read_file(last_run_log());
    EXPECT_EQ(count_of(log, "stand-in engine on stdout"), 1u) << "a second engine ran:\n" << log;
    EXPECT_TRUE(run_logs_in(logs_folder()).empty()) << "the first engine's log was rotated";

    write_file(stop_file(), "");
    ASSERT_TRUE(wait_for([&] { return read_file(last_run_log()).find("ran until told to stop") != std::string::npos; },
                         20000));
    // The engine's last handle closes as it ends: the next start may come a moment later.
    Outcome next;
    Stopwatch after;
    for (int tries = 0; tries < 20; ++tries) {
      next = run(quoted(game));
      if (next.boxes.empty()) break;
      Sleep(100);
    }
    after.say(portable ? "start after the game ended (portable)" : "start after the game ended");
    EXPECT_EQ(next.code, 0u) << next.transcript_text;
    EXPECT_TRUE(next.boxes.empty()) << next.transcript_text;
  }
}

// A launcher killed in the middle of its rotation: here while it waits out a run log held by
// another program, the oldest, which it deletes. It leaves at most five run logs, none empty;
// the next start finishes the rotation, and the previous run's log is among the five.
TEST_F(InstanceTest, KillMidRotation) {
  const fs::path game = make_game(L"Game");
  const fs::path logs = logs_folder();
  fs::create_directories(logs);
  for (int i = 1; i <= 6; ++i) write_file(logs / (L"run-20200101-00000" + std::to_wstring(i) + L".log"), "old");
  write_file(last_run_log(), "previous run");
  HANDLE held = CreateFileW((logs / L"run-20200101-000001.log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ChildProcess first = start(quoted(game));
  // The second oldest goes right before the held one.
  const bool deleting = wait_for([&] { return !fs::exists(logs / L"run-20200101-000002.log"); }, 20000);
  Sleep(300);
  kill(&first);
  CloseHandle(held);
  ASSERT_TRUE(deleting) << "the rotation never began";
  expect_sound_run_logs(logs, "after the kill");

  Stopwatch next_start;
  Outcome next = run(quoted(game));
  next_start.say("start after a kill mid-rotation");
  EXPECT_EQ(next.code, 0u) << next.transcript_text;
  EXPECT_TRUE(next.boxes.empty()) << next.transcript_text;
  expect_sound_run_logs(logs, "after the next start");
  const std::vector<std::wstring> left = run_logs_in(logs);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::wstring& name) {
    return read_file(logs / name) == "previous run";
  })) << "the previous run's log was lost";
}

// What a kill right after the log was opened, or a full disk then, leaves: an empty last-run
// log, and from an older launcher an empty run log. The next start removes both, keeps the
// others, and no empty log takes a place among the five.
TEST_F(InstanceTest, EmptyLogsAreRemoved) {
  const fs::path game = make_game(L"Game");
  const fs::path logs = logs_folder();
  fs::create_directories(logs);
  for (int i = 1; i <= 4; ++i) write_file(logs / (L"run-20200101-00000" + std::to_wstring(i) + L".log"), "old");
  write_file(logs / L"run-20250101-000000.log", "");
  write_file(last_run_log(), "");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  expect_sound_run_logs(logs, "after the start");
  EXPECT_EQ(run_logs_in(logs).size(), 4u) << "the four older logs stay";
  EXPECT_NE(read_file(last_run_log()).find("stand-in engine"), std::string::npos);
}

// Two starts 50 ms apart in a release that ships a build kit, as a double click gives them:
// the one that takes the lock opens the setup window, which takes a moment to come; the other
// ends without a box of its own that the window would cover, and the window is in front.
// Which of the two takes the lock is the system's choice.
TEST_F(InstanceTest, SecondStartAMomentAfterTheFirstInAKitRelease) {
  fs::remove(release_ / L"engine" / L"tolv_recomp.exe");
  write_file_making_folders(release_ / L"kit" / L"kit.json", "{}\n");
  ChildProcess starts[2];
  starts[0] = start(L"");
  Sleep(50);
  starts[1] = start(L"");
  HANDLE both[2] = {starts[0].process, starts[1].process};
  const DWORD ended = WaitForMultipleObjects(2, both, FALSE, 10000) - WAIT_OBJECT_0;
  for (ChildProcess& c : starts) {
    if (ended < 2 && &c == &starts[ended]) continue;
    // The one still running: its setup window, or a box it waits behind.
    if (ended < 2) {
      HWND window = wait_setup_window(c.pid, 20000);
      EXPECT_NE(window, nullptr) << "the setup window never came";
      if (window != nullptr) EXPECT_EQ(GetForegroundWindow(), window) << "the setup window is in front";
    }
    kill(&c);
  }
  ASSERT_LT(ended, 2u) << "neither start ended: one waits behind the other's window";
  DWORD code = 1;
  GetExitCodeProcess(starts[ended].process, &code);
  CloseHandle(starts[ended].process);
  EXPECT_EQ(code, 0u);
}

// The running launcher's window comes forward instead of a message: here its question.
TEST_F(InstanceTest, SecondStartBringsTheRunningWindowForward) {
  const fs::path image = root_ / L"Game.iso";
  write_xdvdfs(image.string(), dir_node("", {file_node("default.xbe", build_xbe(supported_xbe())), dir_node("Media", {})}));
  ChildProcess first = start(quoted(image));
  UiDriver ui(first);
  FoundWindow question = ui.wait_window();
  ASSERT_EQ(question.kind, WindowKind::kMessageBox) << ui.transcript_text();
  // Something else in front, as when the user went on working meanwhile.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);

  Outcome second = run(quoted(image));
  EXPECT_EQ(second.code, 0u) << second.transcript_text;
  EXPECT_TRUE(second.transcript.empty()) << "no window of its own:\n" << second.transcript_text;
  EXPECT_EQ(GetForegroundWindow(), question.hwnd);
  DestroyWindow(other);

  ui.press(question.hwnd, IDCANCEL);
  Outcome o = finish(&first, ui);
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  EXPECT_FALSE(fs::exists(user_folder() / L"Game")) << "declined: nothing unpacked";
}

// Two starts on one disc image: the second brings the unpack window forward and unpacks
// nothing; the first, cancelled, removes what it wrote, and the next start offers the unpack
// again.
TEST_F(InstanceTest, TwoStartsOnOneDiscImage) {
  const fs::path image = root_ / L"Long.iso";
  TreeNode tree = dir_node("", {dir_node("Audio", {file_node("big.bin", "placeholder")}),
                                file_node("default.xbe", build_xbe(supported_xbe())), dir_node("Media", {})});
  make_sparse_file(image.string(), write_xdvdfs(image.string(), tree), "Audio/big.bin", 1u << 30);
  const fs::path target = user_folder() / L"Long";

  ChildProcess first = start(quoted(image));
  UiDriver ui(first);
  ui.answer(IDOK);
  FoundWindow window = wait_unpack_window(ui);
  ASSERT_NE(window.hwnd, nullptr) << ui.transcript_text();

  Outcome second = run(quoted(image));
  EXPECT_EQ(second.code, 0u) << second.transcript_text;
  EXPECT_TRUE(second.transcript.empty()) << "no question, no window:\n" << second.transcript_text;
  EXPECT_NE(unpack_label(window.hwnd), L"") << "the first still unpacks";
  EXPECT_EQ(GetForegroundWindow(), window.hwnd) << "its window came forward";

  press_unpack_cancel(ui, window.hwnd);
  follow_unpack_window(ui, window.hwnd);
  Outcome o = finish(&first, ui);
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  // The cancelled unpack takes away what it wrote, its mark last: never a cut file unmarked.
  EXPECT_FALSE(fs::exists(target)) << "the cancelled unpack's folder is gone";
  EXPECT_FALSE(fs::exists(user_folder() / L"Long.unpacking"));

  Outcome next = run(quoted(image), {IDCANCEL});
  EXPECT_EQ(next.code, 1u) << next.transcript_text;
  ASSERT_EQ(next.boxes.size(), 1u) << next.transcript_text;
  EXPECT_EQ(next.boxes[0].text.rfind(L"TOLV-PC will unpack your disc image once", 0), 0u) << next.transcript_text;
}

// A launcher killed while it copies the saves into the portable folder: the next start finds
// no half copy standing for the saves, copies them again, and every save is there.
TEST_F(InstanceTest, KillDuringTheSaveCopy) {
  make_portable();
  const fs::path game = make_game(L"Game");
  for (int slot = 0; slot < 4; ++slot)
    for (int i = 0; i < 100; ++i)
      write_file_making_folders(game / L"UDATA" / (L"slot" + std::to_wstring(slot)) / (L"save" + std::to_wstring(i) + L".bin"),
                                std::string(64 << 10, static_cast<char>('a' + (slot * 100 + i) % 26)));
  write_file_making_folders(game / L"TDATA" / L"title.bin", "title data");
  const fs::path saves = release_ / L"portable" / L"saves";
  const fs::path leftover = release_ / L"portable" / L"settings.cfg.4242.tmp";
  write_file(leftover, "game_dir=half written");

  ChildProcess first = start(quoted(game));
  auto files_under = [](const fs::path& folder) {
    size_t n = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      n += it->is_regular_file(error) ? 1 : 0;
    return n;
  };
  const bool mid_copy = wait_for([&] { return files_under(saves) >= 20; }, 30000);
  TerminateProcess(first.process, 9);
  WaitForSingleObject(first.process, 10000);
  CloseHandle(first.process);
  ASSERT_TRUE(mid_copy) << "the copy never began";
  // Whatever the kill left, nothing half-copied stands under the saves' own name.
  if (fs::exists(saves / L"UDATA")) {
    EXPECT_EQ(files_under(saves / L"UDATA"), 400u);
  }

  Outcome next = run(quoted(game));
  EXPECT_EQ(next.code, 0u) << next.transcript_text;
  EXPECT_TRUE(next.boxes.empty()) << next.transcript_text;
  for (const auto& entry : fs::recursive_directory_iterator(game / L"UDATA")) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = saves / L"UDATA" / fs::relative(entry.path(), game / L"UDATA");
    EXPECT_TRUE(read_file(copy) == read_file(entry.path())) << "not copied whole: " << copy;
  }
  EXPECT_EQ(read_file(saves / L"TDATA" / L"title.bin"), "title data");
  EXPECT_EQ(names_in(saves), (std::vector<std::wstring>{L"TDATA", L"UDATA"})) << "no unfinished copy is left";
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace e2e
