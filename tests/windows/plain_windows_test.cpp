// The plain windows' answers in this process, with a second thread acting as the user: the
// boxes' default buttons and access keys, and the progress window's stop question meeting the
// end of the work it would stop.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/progress_window.h"
#include "gamefiles/unpack_window.h"
#include "ui_driver.h"

namespace {

ChildProcess self() { return ChildProcess{GetCurrentProcess(), GetCurrentProcessId()}; }

// A captioned box answered from the keyboard with one key: what it showed, what it answered.
struct KeyedBox {
  MessageBoxView view;
  int answer = -1;
};

KeyedBox answer_with_key(UINT style, const wchar_t* first, const wchar_t* second, UINT key) {
  KeyedBox out;
  UiDriver ui(self());
  std::thread user([&] {
    out.view = ui.answer_key(key, 5000);
    // A key that does nothing leaves the box up: its first button ends it, so that the case
    // fails rather than hangs.
    for (int i = 0; i < 200 && IsWindow(out.view.hwnd); ++i) Sleep(10);
    if (IsWindow(out.view.hwnd) && !out.view.button_ids.empty()) ui.press(out.view.hwnd, out.view.button_ids[0]);
  });
  out.answer = show_message_captioned(style, L"A question", first, second);
  user.join();
  return out;
}

// The first choice on every question the boxes ask, and a key per button: the letter after
// the "&" answers without a mouse, and Enter takes the default.
TEST(MessageBoxes, DefaultsAndAccessKeys) {
  const struct {
    const char* what;
    UINT style;
    const wchar_t* first;
    const wchar_t* second;
    std::vector<wchar_t> keys;
    int default_id;
    UINT key;
    int answer;
  } cases[] = {
      {"Play anyway? N", kWarningStyle | MB_YESNO | MB_DEFBUTTON2, L"Yes", L"No", {L'Y', L'N'}, IDNO, 'N', IDNO},
      {"Play anyway? Enter", kWarningStyle | MB_YESNO | MB_DEFBUTTON2, L"Yes", L"No", {L'Y', L'N'}, IDNO, VK_RETURN,
       IDNO},
      {"Play anyway? Y", kWarningStyle | MB_YESNO | MB_DEFBUTTON2, L"Yes", L"No", {L'Y', L'N'}, IDNO, 'Y', IDYES},
      {"the tools, Enter", kInfoStyle | MB_YESNO | MB_DEFBUTTON2, L"Delete", L"Keep", {L'D', L'K'}, IDNO, VK_RETURN,
       IDNO},
      {"the tools, D", kInfoStyle | MB_YESNO | MB_DEFBUTTON2, L"Delete", L"Keep", {L'D', L'K'}, IDNO, 'D', IDYES},
      {"a caption of two words", kWarningStyle | MB_YESNO | MB_DEFBUTTON2, L"Play anyway", L"No", {L'P', L'N'},
       IDNO, 'P', IDYES},
      {"two captions of one letter", kInfoStyle | MB_YESNO, L"Keep", L"Kill", {L'K', L'i'}, IDYES, 'I', IDNO},
      {"a caption with its own key", kInfoStyle | MB_YESNO, L"Go &on", L"No", {L'o', L'N'}, IDYES, 'O', IDYES},
      {"the failure's Close", kErrorStyle | MB_OK, L"Close", nullptr, {L'C'}, IDOK, VK_RETURN, IDOK},
  };
  for (const auto& c : cases) {
    KeyedBox box = answer_with_key(c.style, c.first, c.second, c.key);
    EXPECT_EQ(box.view.access_keys, c.keys) << c.what;
    EXPECT_EQ(box.view.default_id, c.default_id) << c.what;
    EXPECT_EQ(box.view.focus_id, c.default_id) << c.what;
    EXPECT_EQ(box.answer, c.answer) << c.what;
  }
}

// Past its first seconds, a stop asks; when the work ends while the question is up, the
// question goes by itself and so does the window, with nothing stopped (the work is done).
// A failure keeps the window in its error state until its owner drops it.
TEST(ProgressWindow, TheEndWithdrawsTheStopQuestion) {
  const struct {
    const char* what;
    bool failed;
    bool early;  // the end is already on its way when the stop is asked for
  } cases[] = {{"done", false, false}, {"failed", true, false}, {"done before the box", false, true}};
  for (const auto& c : cases) {
    UnpackJob job = {};
    create_unpack_window(&job);
    ASSERT_NE(job.window, nullptr);
    Sleep(static_cast<DWORD>(kProgressAskAfterMs) + 100);
    UiDriver ui(self());
    MessageBoxView asked;
    if (c.early) PostMessageW(job.window, kUnpackDoneMessage, c.failed ? 1 : 0, 0);
    std::thread user([&] {
      if (c.early) return;
      FoundWindow w = ui.wait_window(5000, WindowKind::kMessageBox);
      if (w.hwnd != nullptr) asked = ui.read_message_box(w.hwnd);
      PostMessageW(job.window, kUnpackDoneMessage, c.failed ? 1 : 0, 0);
    });
    SendMessageW(job.window, WM_COMMAND, MAKEWPARAM(kUnpackCancelId, BN_CLICKED), 0);  // returns after the box
    user.join();
    if (!c.early) {
      EXPECT_EQ(asked.text, kStopUnpackingQuestion) << c.what;
      EXPECT_EQ(asked.default_id, IDNO) << c.what;
    }
    EXPECT_EQ(job.cancel, 0) << c.what << ": the work was over, nothing to stop";
    EXPECT_EQ(IsWindow(job.window) != FALSE, c.failed) << c.what;
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << c.what << ": the pump's end";
    if (c.failed) {
      // The red bar is the common controls' 6.0 (the launcher's manifest asks for them).
      if (SendMessageW(job.progress_bar, CCM_GETVERSION, 0, 0) >= 6)
        EXPECT_EQ(SendMessageW(job.progress_bar, PBM_GETSTATE, 0, 0), PBST_ERROR);
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(job.window, kUnpackCancelId)));
      // Alt+F4 on it while its owner says why: the work is over, nothing to ask about.
      std::atomic<bool> boxed{false};
      std::thread watch([&] {
        FoundWindow w = ui.wait_window(1000, WindowKind::kMessageBox);
        if (w.kind == WindowKind::kMessageBox) boxed = true, ui.press(w.hwnd, IDNO);
      });
      SendMessageW(job.window, WM_SYSCOMMAND, SC_CLOSE, 0);
      watch.join();
      EXPECT_FALSE(boxed) << c.what;
      EXPECT_EQ(job.cancel, 0) << c.what;
      drop_progress_window(job.window);
      EXPECT_FALSE(IsWindow(job.window));
    }
  }
}

}  // namespace
