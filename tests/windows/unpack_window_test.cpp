// The unpack window in this process: its window procedure and progress callback on their
// own, then unpack_disc_image end to end with a second thread acting as the user through the
// UI driver (message boxes, the window's label and bar, Cancel and the close box).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launcher_paths.h"
#include "common/messages.h"
#include "common/wide_text.h"
#include "common/window_dpi.h"
#include "gamefiles/game_check.h"
#include "gamefiles/unpack_window.h"
#include "ui_driver_unpack.h"
#include "unpack_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace fs = std::filesystem;
using namespace fixtures;

namespace {

constexpr uint64_t kMiB = 1 << 20;

std::wstring widen(const std::string& text) {
  wchar_t out[4096];
  utf8_to_wide(text.c_str(), out, 4096);
  return out;
}

std::vector<uint8_t> read_all(const fs::path& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

const std::wstring kHeading = widen(kWrongFilesHeading);
const std::wstring kExplanation = widen(kOneBuildExplanation);

TreeNode game_tree() {
  return dir_node("", {file_node("default.xbe", build_xbe(supported_xbe())),
                       dir_node("Media", {pattern_file("intro.bik", 20 * kMiB),
                                          dir_node("Levels", {pattern_file("level1.dat", 3 * kMiB),
                                                              file_node("empty.txt", "")})})});
}

// A game whose first file in extraction order ("Audio" sorts before "default.xbe") is 1 GiB:
// an unpack that runs long enough to be stopped, and that leaves no default.xbe when stopped.
constexpr uint32_t kBigSize = 1u << 30;
void write_long_game(const std::string& path) {
  TreeNode root = game_tree();
  root.children.push_back(dir_node("Audio", {file_node("big.bin", "placeholder")}));
  make_sparse_file(path, write_xdvdfs(path, root), "Audio/big.bin", kBigSize);
}

// The game with a 128 MiB movie, so the window stays up long enough to be watched.
void write_game(const std::string& path) {
  TreeNode root = game_tree();
  root.children[1].children.push_back(file_node("movie.bik", "placeholder"));
  make_sparse_file(path, write_xdvdfs(path, root), "Media/movie.bik", 128u << 20);
}

class UnpackWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("tolv-unpack-") + info->name());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / "cwd");
    SetCurrentDirectoryW((root_ / "cwd").c_str());
    games_ = root_ / L"games";  // created by the unpack itself
    copy_wide(g_paths.games_dir, 260, games_.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string image(const std::string& name) { return (root_ / name).string(); }

  struct Run {
    int result = -1;
    std::wstring folder;
    std::vector<MessageBoxView> boxes;  // every message box, in order
    std::string transcript;
  };

  // Calls unpack_disc_image on this thread while `user` acts on another. Message boxes the
  // user did not expect are answered with their first button, so a run always ends.
  Run unpack(const fs::path& image_path, const std::function<void(UiDriver&, Run&)>& user) {
    Run run;
    ChildProcess self{GetCurrentProcess(), GetCurrentProcessId()};
    UiDriver ui(self);
    std::atomic<bool> done{false};
    std::thread driver([&] {
      user(ui, run);
      while (!done) {
        FoundWindow w = ui.wait_window(200);
        if (w.kind != WindowKind::kMessageBox) continue;
        MessageBoxView view = ui.read_message_box(w.hwnd);
        run.boxes.push_back(ui.answer(view.button_ids.empty() ? IDOK : view.button_ids[0]));
      }
    });
    wchar_t folder[kGamePathUnits] = L"untouched";
    run.result = unpack_disc_image(image_path.c_str(), folder);
    done = true;
    driver.join();
    run.folder = folder;
    run.transcript = ui.transcript_text();
    return run;
  }

  // The user agrees to the question and then watches the window to its end.
  static void agree_and_watch(UiDriver& ui, Run& run, std::vector<UnpackSample>* seen) {
    run.boxes.push_back(ui.answer(IDOK));
    FoundWindow w = wait_unpack_window(ui);
    if (w.hwnd) *seen = follow_unpack_window(ui, w.hwnd);
  }

  fs::path root_, games_;
};

std::wstring question_for(const fs::path& target) {
  return L"TOLV-PC will unpack your disc image once, into:\n\n" + target.wstring() +
         L"\n\nIt takes a minute or two and needs about as much free space as the image. Go ahead?";
}

// ---- the window on its own ---------------------------------------------------------------

TEST_F(UnpackWindowTest, WindowLayout) {
  UnpackJob job = {};
  create_unpack_window(&job);
  ASSERT_NE(job.window, nullptr);
  UnpackWindowView v = read_unpack_window(job.window);
  wchar_t cls[64];
  GetClassNameW(job.window, cls, 64);
  EXPECT_STREQ(cls, L"TOLVUnpack");
  EXPECT_EQ(v.title, L"TOLV-PC");
  EXPECT_EQ(v.client.cx, 420);
  EXPECT_EQ(v.client.cy, 120);
  EXPECT_EQ(v.style & (WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_CHILD | WS_POPUP),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_VISIBLE));
  EXPECT_EQ(v.owner, nullptr);
  const int width = v.window_rect.right - v.window_rect.left;
  const int height = v.window_rect.bottom - v.window_rect.top;
  EXPECT_EQ(v.window_rect.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(v.window_rect.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  EXPECT_EQ(v.range_low, 0);
  EXPECT_EQ(v.range_high, 100);
  EXPECT_EQ(v.position, 0);

  const struct {
    const wchar_t* cls;
    const wchar_t* text;
    RECT rect;
    int id;
    bool font;
  } expected[] = {
      {L"Static", L"Unpacking the disc image... (this happens once)", {16, 14, 404, 34}, 0, true},
      {L"msctls_progress32", L"", {16, 42, 404, 62}, 0, false},
      {L"Button", L"Cancel", {324, 78, 404, 104}, 2, true},
      {L"Static", L"", {16, 78, 316, 104}, 0, true},  // the size and time left, once known
  };
  LOGFONTW message_font = {};
  HFONT font = create_message_font(96);
  GetObjectW(font, sizeof message_font, &message_font);
  DeleteObject(font);
  ASSERT_EQ(v.controls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const UnpackControl& c = v.controls[i];
    EXPECT_EQ(_wcsicmp(c.cls.c_str(), expected[i].cls), 0) << i;
    EXPECT_EQ(c.text, expected[i].text) << i;
    EXPECT_EQ(c.id, expected[i].id) << i;
    EXPECT_EQ(c.rect.left, expected[i].rect.left) << i;
    EXPECT_EQ(c.rect.top, expected[i].rect.top) << i;
    EXPECT_EQ(c.rect.right, expected[i].rect.right) << i;
    EXPECT_EQ(c.rect.bottom, expected[i].rect.bottom) << i;
    if (expected[i].font) {  // the message boxes' font, not the old stock one
      ASSERT_TRUE(c.has_font) << i;
      EXPECT_EQ(c.font.lfHeight, message_font.lfHeight) << i;
      EXPECT_STREQ(c.font.lfFaceName, message_font.lfFaceName) << i;
    }
  }
  DestroyWindow(job.window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// A move to a monitor of twice the scale: Windows asks for the size at the new DPI, then
// suggests a rectangle; the layout and its font follow, and the window takes that rectangle.
TEST_F(UnpackWindowTest, FollowsAMoveToAnotherScale) {
  UnpackJob job = {};
  create_unpack_window(&job);
  ASSERT_NE(job.window, nullptr);
  SIZE asked = {};
  EXPECT_EQ(SendMessageW(job.window, WM_GETDPISCALEDSIZE, 192, reinterpret_cast<LPARAM>(&asked)), TRUE);
  RECT frame = {0, 0, 840, 240};
  adjust_window_rect_for_dpi(&frame, WS_CAPTION | WS_SYSMENU, 0, 192);
  EXPECT_EQ(asked.cx, frame.right - frame.left);
  EXPECT_EQ(asked.cy, frame.bottom - frame.top);
  RECT suggested = {100, 50, 100 + asked.cx, 50 + asked.cy};
  SendMessageW(job.window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));

  UnpackWindowView v = read_unpack_window(job.window);
  EXPECT_EQ(v.window_rect.left, 100);
  EXPECT_EQ(v.window_rect.top, 50);
  EXPECT_EQ(v.window_rect.right - v.window_rect.left, asked.cx);
  ASSERT_EQ(v.controls.size(), 4u);
  const RECT doubled[] = {{32, 28, 808, 68}, {32, 84, 808, 124}, {648, 156, 808, 208}, {32, 156, 632, 208}};
  LOGFONTW big = {};
  HFONT font = create_message_font(192);
  GetObjectW(font, sizeof big, &big);
  DeleteObject(font);
  for (size_t i = 0; i < 4; ++i) {
    const RECT& r = v.controls[i].rect;
    EXPECT_EQ(r.left, doubled[i].left) << i;
    EXPECT_EQ(r.top, doubled[i].top) << i;
    EXPECT_EQ(r.right, doubled[i].right) << i;
    EXPECT_EQ(r.bottom, doubled[i].bottom) << i;
  }
  EXPECT_EQ(v.controls[0].font.lfHeight, big.lfHeight);
  EXPECT_EQ(v.controls[2].font.lfHeight, big.lfHeight);
  DestroyWindow(job.window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

TEST_F(UnpackWindowTest, LabelFollowsTheBar) {
  UnpackJob job = {};
  create_unpack_window(&job);
  ASSERT_NE(job.window, nullptr);
  for (LONG percent : {0, 7, 99, 100}) {
    InterlockedExchange(&job.percent, percent);
    SendMessageW(job.window, kUnpackProgressMessage, 0, 0);
    EXPECT_EQ(unpack_position(job.window), percent);
    EXPECT_EQ(unpack_label(job.window), L"Unpacking the disc image... " + std::to_wstring(percent) + L"%");
  }
  DestroyWindow(job.window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// The close box, Alt+F4 and Cancel only ask to stop; the window goes at the worker's end.
TEST_F(UnpackWindowTest, StopRequestsKeepTheWindowUntilTheEnd) {
  const struct {
    const char* what;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LONG cancel;
  } cases[] = {
      {"WM_CLOSE", WM_CLOSE, 0, 0, 1},
      {"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE, 0, 1},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, 1 << 29, 1},
      {"Cancel", WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0, 1},
      {"another command", WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0, 0},
  };
  for (const auto& c : cases) {
    UnpackJob job = {};
    create_unpack_window(&job);
    ASSERT_NE(job.window, nullptr);
    SendMessageW(job.window, c.message, c.wparam, c.lparam);
    MSG msg;
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {  // what the key posts on
      quit = quit || msg.message == WM_QUIT;
      DispatchMessageW(&msg);
    }
    EXPECT_EQ(job.cancel, c.cancel) << c.what;
    EXPECT_TRUE(IsWindow(job.window)) << c.what;
    EXPECT_FALSE(quit) << c.what;
    // A stop is seen at once, and holds against the reports that still come.
    InterlockedExchange(&job.percent, 42);
    SendMessageW(job.window, kUnpackProgressMessage, 0, 0);
    EXPECT_EQ(unpack_label(job.window), c.cancel ? L"Cancelling\u2026" : L"Unpacking the disc image... 42%") << c.what;
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(job.window, kUnpackCancelId)) != FALSE, c.cancel == 0) << c.what;

    PostMessageW(job.window, kUnpackDoneMessage, 0, 0);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);  // ends with the quit
    EXPECT_FALSE(IsWindow(job.window)) << c.what;
  }
}

TEST_F(UnpackWindowTest, ProgressCallback) {
  const struct {
    uint64_t done, total;
    LONG percent;
  } cases[] = {
      {0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {kMiB, 24 * kMiB, 4},
      {(1ull << 50) - 1, 1ull << 50, 99}, {1ull << 50, 1ull << 50, 100},
  };
  UnpackJob job = {};
  for (const auto& c : cases) {
    EXPECT_EQ(unpack_progress(&job, c.done, c.total), 0);
    EXPECT_EQ(job.percent, c.percent) << c.done << "/" << c.total;
  }
  job.cancel = 1;
  EXPECT_EQ(unpack_progress(&job, 1, 2), 1);

  // With a window, each report wakes it.
  create_unpack_window(&job);
  ASSERT_NE(job.window, nullptr);
  job.cancel = 0;
  EXPECT_EQ(unpack_progress(&job, 3, 4), 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, job.window, kUnpackProgressMessage, kUnpackProgressMessage, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_EQ(unpack_label(job.window), L"Unpacking the disc image... 75%");
  DestroyWindow(job.window);
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// ---- unpack_disc_image ---------------------------------------------------------------------

TEST_F(UnpackWindowTest, UnpacksIntoTheGamesFolderBehindTheWindow) {
  write_game(image("Game.Disc1.iso"));
  std::vector<UnpackSample> seen;
  Run run = unpack(root_ / "Game.Disc1.iso", [&](UiDriver& ui, Run& r) { agree_and_watch(ui, r, &seen); });
  const fs::path target = games_ / L"Game.Disc1";

  EXPECT_EQ(run.result, 0) << run.transcript;
  EXPECT_EQ(run.folder, target.wstring());
  ASSERT_EQ(run.boxes.size(), 1u) << run.transcript;
  EXPECT_EQ(run.boxes[0].text, question_for(target));
  EXPECT_EQ(run.boxes[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(run.boxes[0].buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
  EXPECT_EQ(fs::file_size(target / "Media" / "intro.bik"), 20 * kMiB);
  EXPECT_EQ(fs::file_size(target / "Media" / "movie.bik"), 128 * kMiB);
  EXPECT_EQ(fs::file_size(target / "Media" / "Levels" / "empty.txt"), 0u);
  EXPECT_EQ(read_all(target / "Media" / "Levels" / "level1.dat"), pattern_bytes("level1.dat", 0, 3 * kMiB));

  // Every state seen pairs the label with the bar, and the bar only moves forward.
  ASSERT_FALSE(seen.empty()) << run.transcript;
  int last = 0;
  for (const UnpackSample& s : seen) {
    if (s.label == L"Unpacking the disc image... (this happens once)") {
      EXPECT_EQ(s.position, 0);
      continue;
    }
    EXPECT_EQ(s.label, L"Unpacking the disc image... " + std::to_wstring(s.position) + L"%");
    EXPECT_GE(s.position, last);
    EXPECT_LE(s.position, 100);
    last = s.position;
  }
  EXPECT_EQ(g_unpack_job.percent, 100);  // the final report
  EXPECT_EQ(g_unpack_job.result, 0);
  EXPECT_FALSE(fs::exists(games_ / L"Game.Disc1.unpacking")) << "the mark goes once the check passes";
}

// A stopped unpack leaves a folder whose first files (default.xbe, Media) may well be there:
// its mark makes the next start offer the unpack again, which replaces the folder whole.
TEST_F(UnpackWindowTest, AStoppedUnpackIsOfferedAgainAndReplaced) {
  write_xdvdfs(image("Game.iso"), game_tree());
  const fs::path target = games_ / L"Game";
  fs::create_directories(target / L"Media");
  write_bytes((target / "default.xbe").string(), {'c', 'u', 't'});
  write_bytes((target / "left over.bin").string(), {'x'});
  write_bytes((games_ / "Game.unpacking").string(), {});

  Run declined = unpack(root_ / "Game.iso", [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDCANCEL)); });
  EXPECT_EQ(declined.result, 1);
  ASSERT_EQ(declined.boxes.size(), 1u) << declined.transcript;
  EXPECT_EQ(declined.boxes[0].text, question_for(target));
  EXPECT_TRUE(fs::exists(games_ / "Game.unpacking"));
  EXPECT_TRUE(fs::exists(target / "left over.bin"));

  std::vector<UnpackSample> seen;
  Run run = unpack(root_ / "Game.iso", [&](UiDriver& ui, Run& r) { agree_and_watch(ui, r, &seen); });
  EXPECT_EQ(run.result, 0) << run.transcript;
  EXPECT_EQ(run.folder, target.wstring());
  EXPECT_EQ(read_all(target / "default.xbe"), build_xbe(supported_xbe()));
  EXPECT_FALSE(fs::exists(target / "left over.bin"));
  EXPECT_FALSE(fs::exists(games_ / "Game.unpacking"));

  // Finished now: used at once from here on.
  Run again = unpack(root_ / "Game.iso", [](UiDriver&, Run&) {});
  EXPECT_EQ(again.result, 0);
  EXPECT_TRUE(again.boxes.empty()) << again.transcript;
}

TEST_F(UnpackWindowTest, AnImageUnpackedBeforeIsUsedAtOnce) {
  const fs::path target = games_ / L"Old";
  fs::create_directories(target / L"Media");
  write_bytes((target / "default.xbe").string(), {'x'});
  write_bytes(image("Old.iso"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  Run run = unpack(root_ / "Old.iso", [](UiDriver&, Run&) {});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.folder, target.wstring());
  EXPECT_TRUE(run.boxes.empty()) << run.transcript;  // not judged, not asked
  EXPECT_EQ(run.transcript, "");
}

TEST_F(UnpackWindowTest, DecliningLeavesNothing) {
  write_xdvdfs(image("Game.iso"), game_tree());
  Run run = unpack(root_ / "Game.iso", [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDCANCEL)); });
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.boxes.size(), 1u) << run.transcript;
  EXPECT_FALSE(fs::exists(games_)) << "the target must be created only after the user agrees";
}

// The folder is named after the image; no name can put it anywhere but inside the games
// folder.
TEST_F(UnpackWindowTest, FolderNames) {
  const struct {
    const char* image;
    const wchar_t* folder;
  } cases[] = {
      {"Game.Disc1.iso", L"Game.Disc1"},
      {"NoExtension", L"NoExtension"},
      {".iso", L"Disc image"},
      {"..iso", L"Disc image"},
      {"....xiso", L"Disc image"},
      {"Game. .iso", L"Game"},
  };
  for (const auto& c : cases) {
    write_xdvdfs(image(c.image), game_tree());
    Run run = unpack(root_ / c.image, [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDCANCEL)); });
    EXPECT_EQ(run.result, 1) << c.image;
    ASSERT_EQ(run.boxes.size(), 1u) << c.image << "\n" << run.transcript;
    EXPECT_EQ(run.boxes[0].text, question_for(games_ / c.folder)) << c.image;
  }
}

// A name that Windows takes for a device (CON.iso on a system that allows such a file) would
// open the device instead of a folder, and one of the launcher's own entries in the user
// folder (save.iso) would mix the game with the saves: each gets a name of its own.
TEST_F(UnpackWindowTest, ReservedNamesGetAFolderOfTheirOwn) {
  const struct {
    const wchar_t* image;
    const wchar_t* folder;
  } cases[] = {
      {L"D:\\CON.iso", L"_CON"},
      {L"D:\\nul .iso", L"_nul"},
      {L"aux", L"_aux"},
      {L"D:\\lpt1.disc.iso", L"_lpt1.disc"},
      {L"D:\\COM0.iso", L"_COM0"},
      {L"D:\\com\u00B9.iso", L"_com\u00B9"},
      {L"D:\\LPT\u00B3.iso", L"_LPT\u00B3"},
      {L"D:\\CONSOLE.iso", L"CONSOLE"},
      {L"D:\\COM10.iso", L"COM10"},
      {L"D:\\COM\u00B4.iso", L"COM\u00B4"},
      {L"D:\\PRN\\Game.iso", L"Game"},  // only the image's own name counts
      {L"D:\\save.iso", L"_save"},
      {L"D:\\SAVES.iso", L"_SAVES"},
      {L"D:\\Logs.xiso", L"_Logs"},
      {L"D:\\settings.iso", L"_settings"},
      {L"D:\\Settings.tmp.iso", L"_Settings.tmp"},
      {L"D:\\settings.cfg.iso", L"_settings.cfg"},
      {L"D:\\last-run.log.iso", L"_last-run.log"},
      {L"D:\\tools.iso", L"_tools"},
      {L"D:\\BUILD.iso", L"_BUILD"},
      {L"D:\\cache.iso", L"_cache"},
      {L"D:\\games .iso", L"_games"},
      {L"D:\\saved.iso", L"saved"},
      {L"D:\\save game.iso", L"save game"},
      {L"D:\\logs.old.iso", L"logs.old"},
      {L"D:\\last-run.iso", L"last-run"},
      // the mark an unpack leaves beside "Game"
      {L"D:\\Game.unpacking.iso", L"Game_unpacking"},
      {L"D:\\Game.UNPACKING.xiso", L"Game_UNPACKING"},
      // both parts of a compressed image, one folder
      {L"D:\\Game.1.cci", L"Game"},
      {L"D:\\Game.2.CSO", L"Game"},
      {L"D:\\Game.1.iso", L"Game.1"},
      {L"D:\\Game.cso", L"Game"},
  };
  for (const auto& c : cases) {
    wchar_t name[kPathUnits];
    image_folder_name(c.image, name, kPathUnits);
    EXPECT_STREQ(name, c.folder) << c.image;
  }
}

TEST_F(UnpackWindowTest, WrongFilesAreTurnedAway) {
  write_bytes(image("zip.iso"), {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0});
  XbeSpec other = supported_xbe();
  other.sections[3].raw_size += 0x1000;  // another build: same title, other layout
  const std::vector<uint8_t> other_xbe = build_xbe(other);
  write_xdvdfs(image("pal.iso"), dir_node("", {file_node("default.xbe", other_xbe), dir_node("Media", {})}));
  write_xdvdfs(image("nogame.iso"), dir_node("", {file_node("readme.txt", "hello")}));
  char other_message[512];
  ASSERT_EQ(check_xbe_build(other_xbe.data(), other_xbe.size(), other_message, sizeof other_message), 3);

  const struct {
    const char* image;
    std::wstring text;
  } cases[] = {
      {"zip.iso", kHeading + L".\n\nThat file is a zip archive, not a disc image: unpack it first, then pick the "
                             L".iso that comes out of it (or the folder of the game's files)."},
      {"pal.iso", kHeading + L".\n\n" + widen(other_message) + L"\n\n" + kExplanation},
      {"nogame.iso", kHeading + L".\n\nThat Xbox disc image has no default.xbe in it, so it is not a game's disc."},
  };
  for (const auto& c : cases) {
    Run run = unpack(root_ / c.image, [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDOK)); });
    EXPECT_EQ(run.result, 1) << c.image;
    ASSERT_EQ(run.boxes.size(), 1u) << c.image << "\n" << run.transcript;
    EXPECT_EQ(run.boxes[0].text, c.text) << c.image;
    EXPECT_EQ(run.boxes[0].icon, MessageIcon::kWarning) << c.image;
    EXPECT_EQ(run.boxes[0].buttons, (std::vector<std::wstring>{L"OK"})) << c.image;
    EXPECT_FALSE(fs::exists(games_)) << c.image;
  }
}

// Cancel, the close box and Alt+F4 stop the extraction at its next report; the flow ends
// with 1 and no message, and what was written goes with its mark.
TEST_F(UnpackWindowTest, StoppedByTheUser) {
  write_long_game(image("Long.iso"));
  const struct {
    const char* what;
    std::function<void(UiDriver&, HWND)> stop;
  } cases[] = {
      {"Cancel", [](UiDriver& ui, HWND w) { press_unpack_cancel(ui, w); }},
      {"close box", [](UiDriver& ui, HWND w) { close_unpack_window(ui, w, CloseHow::kWmClose); }},
      {"system menu close", [](UiDriver& ui, HWND w) { close_unpack_window(ui, w, CloseHow::kSysCommand); }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(games_, ignored);
    bool window_seen = false;
    Run run = unpack(root_ / "Long.iso", [&](UiDriver& ui, Run& r) {
      r.boxes.push_back(ui.answer(IDOK));
      FoundWindow w = wait_unpack_window(ui);
      if (w.hwnd == nullptr) return;
      window_seen = true;
      c.stop(ui, w.hwnd);
      follow_unpack_window(ui, w.hwnd);
    });
    const fs::path target = games_ / L"Long";
    EXPECT_TRUE(window_seen) << c.what << "\n" << run.transcript;
    EXPECT_EQ(run.result, 1) << c.what << "\n" << run.transcript;
    EXPECT_EQ(run.boxes.size(), 1u) << c.what << ": no message after a stop\n" << run.transcript;
    EXPECT_EQ(g_unpack_job.cancel, 1) << c.what;
    EXPECT_EQ(g_unpack_job.result, -1) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_FALSE(fs::exists(games_ / L"Long.unpacking")) << c.what;
    EXPECT_FALSE(fs::exists(games_)) << c.what << ": the games folder it made goes too";
  }
}

// A folder of the image's name that no unpack left there (the player's own) is never written
// into, nor removed by a stop: the image goes to "name (2)".
TEST_F(UnpackWindowTest, AFolderThatWasThereIsNeverTouched) {
  write_long_game(image("Long.iso"));
  write_xdvdfs(image("Game.iso"), game_tree());
  for (const char* name : {"Long", "Game"}) {
    fs::create_directories(games_ / name / "Media");
    write_bytes((games_ / name / "mine.txt").string(), {'m', 'i', 'n', 'e'});
  }
  Run stopped = unpack(root_ / "Long.iso", [&](UiDriver& ui, Run& r) {
    r.boxes.push_back(ui.answer(IDOK));
    FoundWindow w = wait_unpack_window(ui);
    if (w.hwnd == nullptr) return;
    press_unpack_cancel(ui, w.hwnd);
    follow_unpack_window(ui, w.hwnd);
  });
  EXPECT_EQ(stopped.result, 1) << stopped.transcript;
  ASSERT_GE(stopped.boxes.size(), 1u) << stopped.transcript;
  EXPECT_EQ(stopped.boxes[0].text, question_for(games_ / L"Long (2)"));
  EXPECT_FALSE(fs::exists(games_ / L"Long (2)"));
  EXPECT_FALSE(fs::exists(games_ / L"Long (2).unpacking"));
  EXPECT_EQ(read_all(games_ / "Long" / "mine.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

  std::vector<UnpackSample> seen;
  Run run = unpack(root_ / "Game.iso", [&](UiDriver& ui, Run& r) { agree_and_watch(ui, r, &seen); });
  EXPECT_EQ(run.result, 0) << run.transcript;
  EXPECT_EQ(run.folder, (games_ / L"Game (2)").wstring());
  EXPECT_EQ(read_all(games_ / "Game (2)" / "default.xbe"), build_xbe(supported_xbe()));
  EXPECT_EQ(read_all(games_ / "Game" / "mine.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fs::exists(games_ / "Game" / "default.xbe"));
  Run again = unpack(root_ / "Game.iso", [](UiDriver&, Run&) {});
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.folder, (games_ / L"Game (2)").wstring());
  EXPECT_TRUE(again.boxes.empty()) << again.transcript;
}

TEST_F(UnpackWindowTest, FailuresAfterAgreeing) {
  // Media's file lies past the end of the image: refused before anything is written.
  XdvdfsLayout cut = write_xdvdfs(image("Cut.iso"), game_tree());
  const uint64_t cut_at = uint64_t{cut.entries.at("Media/intro.bik").sector} * kXdvdfsSector + kMiB;
  const XdvdfsPlaced& xbe = cut.entries.at("default.xbe");
  ASSERT_LE(uint64_t{xbe.sector} * kXdvdfsSector + xbe.size, cut_at) << "the judging must still read default.xbe";
  fs::resize_file(image("Cut.iso"), cut_at);
  // A good default.xbe but no Media folder.
  write_xdvdfs(image("NoMedia.iso"), dir_node("", {file_node("default.xbe", build_xbe(supported_xbe())),
                                                   file_node("data.bin", "x")}));
  const struct {
    const char* image;
    const wchar_t* text;
  } cases[] = {
      {"Cut.iso", L"The disc image could not be unpacked:\n\nThe disc image is shorter than its own directory "
                  L"says (a download that did not finish?)."},
      {"NoMedia.iso", L"The disc image does not look like Neon Tide Runner (no default.xbe and Media after "
                      L"unpacking)."},
  };
  for (const auto& c : cases) {
    Run run = unpack(root_ / c.image, [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDOK)); });
    EXPECT_EQ(run.result, 1) << c.image;
    ASSERT_EQ(run.boxes.size(), 2u) << c.image << "\n" << run.transcript;
    EXPECT_EQ(run.boxes[1].text, c.text) << c.image;
    EXPECT_EQ(run.boxes[1].icon, MessageIcon::kError) << c.image;
    EXPECT_FALSE(fs::exists(games_)) << c.image << ": a failed unpack leaves nothing behind";
  }
  // Refused before its first byte: neither its folder nor its mark is left.
  EXPECT_FALSE(fs::exists(games_ / "Cut"));
  EXPECT_FALSE(fs::exists(games_ / "Cut.unpacking"));
}

// The games folder on a drive too small for the image (tests/windows/small_disk.sh): one
// message with both sizes and the drive, nothing written, no mark.
TEST_F(UnpackWindowTest, SmallDiskTooSmallForTheImage) {
  const char* drive = getenv("TOLV_SMALL_DISK");
  if (drive == nullptr || drive[0] == '\0') {
    const char* why = getenv("TOLV_SMALL_DISK_UNAVAILABLE");
    GTEST_SKIP() << "no small file system: "
                 << (why ? why : "run through tests/windows/small_disk.sh, which mounts one");
  }
  games_ = fs::path(widen(drive)) / L"\\games";
  copy_wide(g_paths.games_dir, 260, games_.c_str());
  write_xdvdfs(image("Big.iso"), game_tree());  // 23 MiB of files on an 8 MiB drive
  Run run = unpack(root_ / "Big.iso", [](UiDriver& ui, Run& r) { r.boxes.push_back(ui.answer(IDOK)); });
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.boxes.size(), 2u) << run.transcript;
  EXPECT_EQ(run.boxes[1].text,
            L"The disc image could not be unpacked:\n\nThere is not enough free space on " + widen(drive) +
                L" to unpack the game: it needs 0.1 GB, and 0.0 GB is free. Free up some space there, "
                L"then try again.");
  EXPECT_EQ(run.boxes[1].icon, MessageIcon::kError);
  EXPECT_FALSE(fs::exists(games_ / L"Big"));
  EXPECT_FALSE(fs::exists(games_ / L"Big.unpacking"));
  std::error_code ignored;
  fs::remove_all(games_, ignored);
}

}  // namespace
