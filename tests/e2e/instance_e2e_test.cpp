// Starts of the real TOLV-PC.exe while another runs in the same user folder (or release
// folder, in portable mode), and kills: a second start makes no engine, unpack or settings
// write and leaves the first's log alone; whatever stops a launcher, the next start works and
// finds every save copied whole.
#include <windows.h>

#include <algorithm>
#include <functional>

#include "launcher_e2e.h"
#include "ui_driver_unpack.h"
#include "unpack_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace e2e {
namespace {

using namespace fixtures;
using InstanceTest = Release;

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
  // The first's engine plays until the test has seen the second start end.
  const fs::path stop = root_ / L"stop-playing";
  const Env playing = {{L"TOLV_STAND_IN_UNTIL", stop.wstring()}};
  for (const bool portable : {false, true}) {
    if (portable) make_portable();
    fs::remove(stop);
    ChildProcess first = start(quoted(game), playing);
    ASSERT_TRUE(wait_for([&] { return read_file(last_run_log()).find("stand-in engine on stdout") != std::string::npos; },
                         20000))
        << "the first engine never started, portable " << portable;
    const std::string settings_before = read_file(settings_file());

    Outcome second = run(L"--scale 3 " + quoted(game), {IDOK}, playing);
    EXPECT_EQ(second.code, 0u) << second.transcript_text;
    ASSERT_EQ(second.boxes.size(), 1u) << second.transcript_text;
    EXPECT_EQ(second.boxes[0].text, kAlreadyRunning);
    EXPECT_EQ(second.boxes[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(read_file(settings_file()), settings_before) << "portable " << portable;

    write_file(stop, "");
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
