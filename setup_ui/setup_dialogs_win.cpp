#include "setup_ui/setup_dialogs.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "common/messages.h"
#include "common/progress_window.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "setup/stamp.h"
#include "setup_ui/front_end.h"
#include "setup_ui/glide.h"
#include "setup_ui/setup_screens.h"

namespace {

constexpr UINT kProgressMessage = WM_APP;   // a report came
constexpr UINT kDoneMessage = WM_APP + 1;   // the pipeline has returned
constexpr UINT_PTR kGlideTimer = 1;         // the bar glides between reports
constexpr UINT kGlideMs = 100;
const wchar_t kClassName[] = L"TOLVSetupProgress";

// Shared by the main thread and the worker; one dialog setup at a time.
struct DialogProgress {
  SRWLOCK lock;  // glide, status
  ProgressGlide glide;
  char status[512];
  HWND window;  // null when the progress window could not be made
  HWND status_row;
  HWND bar;
  HWND cancel;
  bool cancelling;
};

DialogProgress g_progress;
SetupJob g_job;
SetupWork g_work;
HANDLE g_worker;
wchar_t g_why[768];
HWND g_failed_window;  // the build's window, kept under the failure's message

constexpr wchar_t kStopBuildingQuestion[] = L"Stop building? The engine's build will be thrown away.";

double now_seconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

int dialog_report(void*, double from, double to, double seconds, double span_seconds,
                  const char* status, const char*) {
  AcquireSRWLockExclusive(&g_progress.lock);
  glide_report(&g_progress.glide, now_seconds(), from, to, seconds, span_seconds);
  if (status) copy_text(g_progress.status, sizeof g_progress.status, status);
  ReleaseSRWLockExclusive(&g_progress.lock);
  if (g_progress.window != nullptr) PostMessageW(g_progress.window, kProgressMessage, 0, 0);
  return 0;
}

DWORD WINAPI dialog_worker(void* data) {
  const int result = run_setup_work(static_cast<SetupWork*>(data));
  if (g_progress.window != nullptr) PostMessageW(g_progress.window, kDoneMessage, result != 0, 0);
  return 0;
}

void show_progress() {
  if (g_progress.cancelling) return;
  AcquireSRWLockExclusive(&g_progress.lock);
  double value = glide_value(&g_progress.glide, now_seconds());
  char status[512];
  copy_text(status, sizeof status, g_progress.status);
  ReleaseSRWLockExclusive(&g_progress.lock);
  const int percent = static_cast<int>(value * 100);
  set_progress(g_progress.window, percent);
  wchar_t wide[512];
  utf8_to_wide(status, wide, 512);
  wchar_t text[600];
  format_wide(text, 600, L"%d%%  %ls", percent, wide);
  wchar_t shown[600];
  GetWindowTextW(g_progress.status_row, shown, 600);
  if (wcscmp(shown, text) != 0) SetWindowTextW(g_progress.status_row, text);
}

// Cancel, Escape, the close box and Alt+F4 alike: the build stops, the window stays until the
// worker has returned.
bool raise_build_cancel(void*) {
  if (g_progress.cancelling) return false;
  g_progress.cancelling = true;
  screens_close(&g_work.screens);
  return true;
}

LRESULT CALLBACK dialog_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) KillTimer(window, kGlideTimer);
  LRESULT result;
  // The context only marks the window as one that can be stopped.
  if (progress_stop_message(window, message, wparam,
                            {raise_build_cancel, &g_progress, g_progress.status_row,
                             kStopBuildingQuestion},
                            &result))
    return result;
  switch (message) {
    case WM_TIMER:
    case kProgressMessage:
      show_progress();
      return 0;
    case kDoneMessage:
      // A failure's window stays in its error state under the message that says why.
      end_progress_window(window, wparam != 0 && !g_progress.cancelling);
      return 0;
    default:
      return progress_window_proc(window, message, wparam, lparam);
  }
}

// The building screen's own lines, as one text.
void building_heading(wchar_t* out, size_t cap) {
  ScreenItem items[kMaxScreenItems];
  SetupScreens building = {};
  building.screen = SetupScreen::building;
  int n = describe_screen(&building, "", items, kMaxScreenItems);
  char text[512] = "";
  for (int i = 0; i < n; ++i) {
    if (items[i].role != ScreenItemRole::title) continue;
    if (text[0]) format_into(text + strlen(text), sizeof text - strlen(text), " ");
    format_into(text + strlen(text), sizeof text - strlen(text), "%s", items[i].text);
  }
  utf8_to_wide(text, out, static_cast<int>(cap));
}

void open_dialog_window() {
  wchar_t heading[512];
  building_heading(heading, 512);
  wchar_t status[600];
  wchar_t first[512];
  utf8_to_wide(g_progress.status, first, 512);
  format_wide(status, 600, L"0%%  %ls", first);
  // The status row has room for a wait's reason and countdown (download_win.cpp).
  ProgressWindowSpec spec = {kClassName, dialog_window_proc, nullptr,
                             {{g_why, 2}, {heading, 2}, {status, 3}}, 3};
  ProgressWindowParts parts;
  open_progress_window(&spec, &parts);
  g_progress.window = parts.window;
  g_progress.status_row = parts.rows[2];
  g_progress.bar = parts.bar;
  g_progress.cancel = parts.cancel;
  if (parts.window != nullptr) SetTimer(parts.window, kGlideTimer, kGlideMs, nullptr);
}

// --- what the screens ask for ------------------------------------------------------------------

int start_worker(void* context, char* reason, size_t reason_size) {
  auto* work = static_cast<SetupWork*>(context);
  prepare_setup_job(work, dialog_report, nullptr);
  memset(&g_progress, 0, sizeof g_progress);
  InitializeSRWLock(&g_progress.lock);
  copy_text(g_progress.status, sizeof g_progress.status, work->screens.first_status);
  open_dialog_window();
  g_worker = CreateThread(nullptr, 0, dialog_worker, work, 0, nullptr);
  if (g_worker == nullptr) {
    format_into(reason, reason_size, "no thread, error %lu", static_cast<unsigned long>(GetLastError()));
    drop_progress_window(g_progress.window);  // its quit is not for the next box
    g_progress.window = nullptr;
    return -1;
  }
  return 0;
}

void cancel_build(void* context) { cancel_setup_work(static_cast<SetupWork*>(context)); }

// --- the screens as message boxes ----------------------------------------------------------------

// The safe answer is the default where the other one can't be taken back: No on playing an
// engine that differs, Keep on deleting the tools; elsewhere the window's own choice.
UINT screen_style(const SetupScreens* s) {
  const bool second = s->screen == SetupScreen::mismatch || s->screen == SetupScreen::cleanup ||
                      screens_chosen(s) == 1;
  const UINT default_button = second ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
  switch (s->screen) {
    case SetupScreen::failed: return kErrorStyle | MB_OK;
    case SetupScreen::mismatch: return kWarningStyle | MB_YESNO | default_button;
    default: return kInfoStyle | MB_YESNO | default_button;
  }
}

// The screen's texts, a blank line between them, and its buttons' captions.
void ask_screen(SetupScreens* s) {
  ScreenItem items[kMaxScreenItems];
  int n = describe_screen(s, nullptr, items, kMaxScreenItems);
  static char text[16384];
  text[0] = 0;
  const char* first = nullptr;
  const char* second = nullptr;
  for (int i = 0; i < n; ++i) {
    const ScreenItem& it = items[i];
    if (it.role == ScreenItemRole::title || it.role == ScreenItemRole::question ||
        it.role == ScreenItemRole::body) {
      size_t used = strlen(text);
      format_into(text + used, sizeof text - used, "%s%s", used ? "\n\n" : "", it.text);
    } else if (it.role == ScreenItemRole::buttons) {
      first = it.text;
      second = it.text2;
    }
  }
  static wchar_t wide[16384];
  utf8_to_wide(text, wide, 16384);
  wchar_t first_wide[64] = L"", second_wide[64] = L"";
  if (first) utf8_to_wide(first, first_wide, 64);
  if (second) utf8_to_wide(second, second_wide, 64);
  const UINT style = screen_style(s);
  int answer = show_message_captioned(style, wide, first ? first_wide : nullptr,
                                      second ? second_wide : nullptr);
  if (answer == 0) {  // no box could be shown: as if the window were closed
    screens_close(s);
  } else if ((style & MB_YESNO) == 0 || answer == IDYES) {
    screens_answer(s, 1);
  } else {
    screens_answer(s, 2);
  }
}

// The building screen: the progress window until the worker has returned.
void run_building(SetupScreens* s) {
  if (g_progress.window != nullptr) pump_progress_window();  // until the window's end
  WaitForSingleObject(g_worker, INFINITE);
  CloseHandle(g_worker);
  g_worker = nullptr;
  if (g_progress.window != nullptr && IsWindow(g_progress.window)) g_failed_window = g_progress.window;
  g_progress.window = nullptr;
  if (!s->ended) screens_worker_done(s, g_work.result);
}

}  // namespace

int run_dialog_setup(SetupRequest* request, const char* why) {
  char line[768];
  format_into(line, sizeof line, "The setup's usual window couldn't open (%s). It shows its progress here instead.", why);
  utf8_to_wide(line, g_why, 768);
  start_setup_work(&g_work, request, &g_job, tools_ready(request->root), start_worker,
                   cancel_build);
  while (!g_work.screens.ended && g_work.screens.screen != SetupScreen::finished) {
    if (g_work.screens.screen == SetupScreen::building) {
      run_building(&g_work.screens);
    } else {
      ask_screen(&g_work.screens);
      drop_progress_window(g_failed_window);
      g_failed_window = nullptr;
    }
  }
  drop_progress_window(g_failed_window);  // a failure the screens ended on without a box
  g_failed_window = nullptr;
  return g_work.screens.outcome;
}
