// The real TOLV-PC.exe's unpack window from the keyboard alone: Cancel has the focus and is
// Enter's button, so Escape, Enter and Space stop the unpack; once it has run a few seconds a
// stop asks first, with No the default, and a stop in its first moments needs no question.
#include <chrono>
#include <cstdio>
#include <thread>

#include "launcher_e2e.h"
#include "ui_driver_unpack.h"
#include "unpack_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace e2e {
namespace {

using namespace fixtures;
using Clock = std::chrono::steady_clock;

const std::wstring kStopQuestion = L"Stop unpacking? The files unpacked so far will be thrown away.";

// Three files of almost 4 GiB each first in extraction order ("Audio" sorts before
// "default.xbe"): many seconds of unpacking, and a stop leaves no default.xbe.
void write_very_long_game(const fs::path& image) {
  const char* names[] = {"a.bin", "b.bin", "c.bin"};
  std::vector<TreeNode> audio;
  for (const char* name : names) audio.push_back(file_node(name, "placeholder"));
  TreeNode root = dir_node("", {dir_node("Audio", audio), file_node("default.xbe", build_xbe(supported_xbe())),
                                dir_node("Media", {file_node("intro.bik", "x")})});
  const XdvdfsLayout layout = write_xdvdfs(image.string(), root);
  std::vector<std::string> paths;
  for (const char* name : names) paths.push_back(std::string("Audio/") + name);
  make_sparse_files(image.string(), layout, paths, 0xFFFFF800u);
}

class KeysTest : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    write_very_long_game(root_ / L"Long.iso");
  }
  fs::path target() const { return user_folder() / L"Long"; }
};

bool label_is(HWND window, const std::wstring& text, DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms && IsWindow(window); waited += 10) {
    if (unpack_label(window) == text) return true;
    Sleep(10);
  }
  return false;
}

TEST_F(KeysTest, EscapeEnterAndSpaceStopTheUnpackAfterItsQuestion) {
  const struct {
    const char* what;
    UINT key;
  } cases[] = {{"Escape", VK_ESCAPE}, {"Enter", VK_RETURN}, {"Space", VK_SPACE}};
  for (const auto& c : cases) {
    if (fs::exists(target())) remove_tree(target());
    ChildProcess child = start(quoted(root_ / L"Long.iso"));
    UiDriver ui(child);
    ui.answer(IDOK);
    FoundWindow window = wait_unpack_window(ui);
    ASSERT_NE(window.hwnd, nullptr) << c.what << "\n" << ui.transcript_text();
    const Clock::time_point shown = Clock::now();
    HWND cancel = GetDlgItem(window.hwnd, 2);
    EXPECT_EQ(focus_of(window.hwnd), cancel) << c.what;
    EXPECT_EQ(GetWindowLongW(cancel, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << c.what;
    EXPECT_NE(GetWindowLongW(window.hwnd, GWL_STYLE) & WS_MINIMIZEBOX, 0) << c.what;

    // Past its first seconds, so that a stop would throw work away.
    std::this_thread::sleep_until(shown + std::chrono::milliseconds(2600));
    ASSERT_TRUE(IsWindow(window.hwnd)) << c.what << ": the unpack ended before it could be stopped";
    send_key_to_focus(window.hwnd, c.key);
    MessageBoxView asked = ui.answer_key(VK_RETURN, 5000);  // Enter on the question: No
    EXPECT_EQ(asked.text, kStopQuestion) << c.what << "\n" << ui.transcript_text();
    EXPECT_EQ(asked.buttons, (std::vector<std::wstring>{L"Yes", L"No"})) << c.what;
    EXPECT_EQ(asked.default_id, IDNO) << c.what;
    EXPECT_EQ(asked.focus_id, IDNO) << c.what;
    EXPECT_EQ(asked.icon, MessageIcon::kWarning) << c.what;
    // No goes on unpacking, with the keys on Cancel again.
    for (int i = 0; i < 100 && IsWindow(asked.hwnd); ++i) Sleep(10);
    EXPECT_FALSE(IsWindow(asked.hwnd)) << c.what;
    Sleep(300);
    EXPECT_NE(unpack_label(window.hwnd), L"Cancelling\u2026") << c.what;
    EXPECT_TRUE(IsWindowEnabled(cancel)) << c.what;
    EXPECT_EQ(focus_of(window.hwnd), cancel) << c.what;

    send_key_to_focus(window.hwnd, c.key);
    MessageBoxView again = ui.answer_key('Y', 5000);
    EXPECT_EQ(again.text, kStopQuestion) << c.what << "\n" << ui.transcript_text();
    const Clock::time_point yes = Clock::now();
    const bool cancelling = label_is(window.hwnd, L"Cancelling\u2026", 5000);
    const Clock::time_point seen = Clock::now();
    follow_unpack_window(ui, window.hwnd);
    const Clock::time_point gone = Clock::now();
    Outcome o = finish(&child, ui);
    EXPECT_TRUE(cancelling || !IsWindow(window.hwnd)) << c.what;
    EXPECT_EQ(o.code, 1u) << c.what << "\n" << o.transcript_text;
    EXPECT_EQ(o.boxes.size(), 0u) << c.what << "\n" << o.transcript_text;
    EXPECT_FALSE(fs::exists(target())) << c.what;
    EXPECT_FALSE(fs::exists(user_folder() / L"Long.unpacking")) << c.what;
    printf("%s: Yes to \"Cancelling...\" %lld ms, to the window's end %lld ms\n", c.what,
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(seen - yes).count()),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone - yes).count()));
  }
}

// In its first moments a stop throws nothing worth a question away: Escape ends it at once.
TEST_F(KeysTest, AStopAtTheStartNeedsNoQuestion) {
  ChildProcess child = start(quoted(root_ / L"Long.iso"));
  UiDriver ui(child);
  ui.answer(IDOK);
  FoundWindow window = wait_unpack_window(ui);
  ASSERT_NE(window.hwnd, nullptr) << ui.transcript_text();
  send_key_to_focus(window.hwnd, VK_ESCAPE);
  follow_unpack_window(ui, window.hwnd);
  Outcome o = finish(&child, ui);
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace e2e
