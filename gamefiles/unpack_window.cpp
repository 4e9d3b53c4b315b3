// Unpacking a disc image once into a folder of its own under the games folder: judge the
// image, ask, extract on a worker thread behind a small progress window, check the result.
#include "gamefiles/unpack_window.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

#include "common/device_names.h"
#include "common/file_retry.h"
#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup_win32.h"
#include "common/text.h"
#include "common/wide_tree.h"
#include "common/win_text.h"
#include "gamefiles/extract.h"
#include "gamefiles/game_check.h"
#include "gamefiles/game_source.h"
#include "gamefiles/sniff.h"

UnpackJob g_unpack_job;

namespace {

constexpr int kClientWidth = 420;
constexpr int kClientHeight = 120;

}  // namespace

// A stem that Windows would resolve to the games folder itself or above it ("..iso",
// "....iso") is replaced, and one that names a device gets a leading underscore.
void image_folder_name(const wchar_t* image, wchar_t* name, size_t cap) {
  const wchar_t* start = image;
  for (const wchar_t* p = image; *p; ++p)
    if (*p == L'\\' || *p == L'/') start = p + 1;
  copy_wide(name, cap < kPathUnits ? cap : kPathUnits, start);
  wchar_t* dot = wcsrchr(name, L'.');
  if (dot != nullptr) *dot = 0;
  // Trailing dots and spaces vanish from a Win32 path, so "Game. " would name "Game".
  size_t n = wcslen(name);
  while (n > 0 && (name[n - 1] == L'.' || name[n - 1] == L' ')) name[--n] = 0;
  if (n == 0) copy_wide(name, cap, L"Disc image");
  if (is_windows_device_name(name, wcslen(name), false)) {
    wchar_t device[kPathUnits];
    copy_wide(device, kPathUnits, name);
    format_wide(name, cap, L"_%ls", device);
  }
}

namespace {

// The wrong-files warning for a verdict other than 0.
void show_wrong_files(int verdict, const char* message) {
  wchar_t wide[1024];
  utf8_to_wide(message, wide, 1024);
  wchar_t text[kMessageBytes];
  bool explain = verdict == kXbeOtherBuild;
  format_wide(text, kMessageBytes, L"%hs.\n\n%ls%hs%hs", kWrongFilesHeading, wide, explain ? "\n\n" : "",
              explain ? kOneBuildExplanation : "");
  show_message(kWarningStyle, text);
}

bool confirm_unpack(const wchar_t* target) {
  wchar_t text[1024];
  format_wide(text, 1024,
              L"TOLV-PC will unpack your disc image once, into:\n\n%ls\n\nIt takes a minute or two "
              L"and needs about as much free space as the image. Go ahead?",
              target);
  return show_message(kInfoStyle | MB_OKCANCEL, text) == IDOK;
}

HWND create_child(HWND parent, const wchar_t* cls, const wchar_t* text, int x, int y, int width,
                  int height, int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

void register_unpack_class() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = unpack_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kUnpackWindowClass;
  RegisterClassW(&wc);  // already registered by an earlier unpack: that class serves
}

UnpackJob* attached_job(HWND window) {
  return reinterpret_cast<UnpackJob*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void show_progress(UnpackJob* job) {
  LONG percent = InterlockedCompareExchange(&job->percent, 0, 0);
  SendMessageW(job->progress_bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  wchar_t text[64];
  format_wide(text, 64, L"Unpacking the disc image... %ld%%", static_cast<long>(percent));
  SetWindowTextW(job->label, text);
}

// Pumps the window until its destruction posts the quit.
void run_message_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The window goes away without its message loop having run; the quit its destruction posts
// must not reach a later message box (which would close at once).
void drop_window(UnpackJob* job) {
  if (job->window == nullptr) return;
  DestroyWindow(job->window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Extracts behind the window; the result is in the job once this returns. -1 when the worker
// could not be started (already reported).
int run_unpack(UnpackJob* job) {
  create_unpack_window(job);
  HANDLE worker = CreateThread(nullptr, 0, unpack_worker, job, 0, nullptr);
  if (worker == nullptr) {
    drop_window(job);
    show_message(kErrorStyle, L"Could not start unpacking the disc image.");
    return -1;
  }
  if (job->window != nullptr) run_message_loop();
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return 0;
}

void show_unpack_error(const wchar_t* reason) {
  wchar_t text[1024];
  format_wide(text, 1024, L"The disc image could not be unpacked:\n\n%ls", reason);
  show_message(kErrorStyle, text);
}

// Marks the target unfinished before anything is written into it, and clears away what a
// stopped unpack left there. 0, or -1 after the message.
int prepare_target(const wchar_t* target, bool partial) {
  wchar_t mark[kUnpackMarkUnits];
  if (unpack_mark_path(target, mark, kUnpackMarkUnits) != 0) {
    show_unpack_error(L"That folder's path is too long.");
    return -1;
  }
  make_folder_tree(g_paths.games_dir);
  wchar_t long_form[kLongGamePathUnits];
  HANDLE file = CreateFileW(long_game_path(mark, long_form), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    wchar_t reason[kGamePathUnits + 64];
    format_wide(reason, kGamePathUnits + 64, L"Could not create %ls (error %lu).", mark,
                static_cast<unsigned long>(GetLastError()));
    show_unpack_error(reason);
    return -1;
  }
  CloseHandle(file);
  if (partial) remove_wide_tree(target);
  make_folder_tree(target);
  return 0;
}

// False after the message: a mark that stays would keep the whole folder from being played.
bool clear_unfinished_mark(const wchar_t* target) {
  wchar_t mark[kUnpackMarkUnits];
  wchar_t long_form[kLongGamePathUnits];
  if (unpack_mark_path(target, mark, kUnpackMarkUnits) != 0) return true;
  const unsigned long error = delete_file_retrying(long_game_path(mark, long_form));
  if (error == 0 || error == ERROR_FILE_NOT_FOUND) return true;
  char reason[512];
  system_error_text(error, reason, sizeof reason);
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"The disc image was unpacked, but its mark %ls could not be removed: %hs (error "
              L"%lu).\n\nTOLV-PC will unpack the disc image again at the next start.",
              mark, reason, error);
  show_message(kErrorStyle, text);
  return false;
}

int report_unpack_result(UnpackJob* job, const wchar_t* target) {
  if (job->result != 0) {
    if (InterlockedCompareExchange(&job->cancel, 0, 0) != 0) return 1;
    wchar_t error[512];
    utf8_to_wide(job->error_text, error, 512);
    show_unpack_error(error);
    return 1;
  }
  if (folder_has_game(target)) return clear_unfinished_mark(target) ? 0 : 1;
  show_message(kErrorStyle,
               L"The disc image does not look like Neon Tide Runner (no default.xbe and Media "
               L"after unpacking).");
  return 1;
}

}  // namespace

void create_unpack_window(UnpackJob* job) {
  ensure_common_controls();
  register_unpack_class();
  const DWORD style = WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
  RECT r = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRect(&r, style, FALSE);
  int width = r.right - r.left, height = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  job->window = CreateWindowExW(0, kUnpackWindowClass, L"TOLV-PC", style, x, y, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (job->window == nullptr) return;
  SetWindowLongPtrW(job->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(job));
  job->label = create_child(job->window, L"STATIC", L"Unpacking the disc image... (this happens once)",
                            16, 14, 388, 20, 0);
  job->progress_bar = create_child(job->window, PROGRESS_CLASSW, nullptr, 16, 42, 388, 20, 0);
  HWND cancel = create_child(job->window, L"BUTTON", L"Cancel", 324, 78, 80, 26, kUnpackCancelId);
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  SendMessageW(cancel, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(job->label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(job->progress_bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

DWORD WINAPI unpack_worker(void* context) {
  auto* job = static_cast<UnpackJob*>(context);
  job->result = extract_image(job->source, job->target, unpack_progress, job, job->error_text,
                              sizeof job->error_text);
  if (job->window != nullptr) PostMessageW(job->window, kUnpackDoneMessage, 0, 0);
  return 0;
}

int unpack_progress(void* context, uint64_t bytes_done, uint64_t bytes_total) {
  auto* job = static_cast<UnpackJob*>(context);
  uint64_t percent = bytes_total == 0 ? 0 : bytes_done * 100 / bytes_total;
  InterlockedExchange(&job->percent, static_cast<LONG>(percent));
  if (job->window != nullptr) PostMessageW(job->window, kUnpackProgressMessage, 0, 0);
  return InterlockedCompareExchange(&job->cancel, 0, 0) != 0 ? 1 : 0;
}

// The window never closes at the user's hand: the close box and Alt+F4 ask to stop, like
// Cancel, and the window goes when the worker reports the end.
LRESULT CALLBACK unpack_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  UnpackJob* job = attached_job(window);
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      if (job != nullptr) InterlockedExchange(&job->cancel, 1);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kUnpackCancelId && job != nullptr) InterlockedExchange(&job->cancel, 1);
      return 0;
    case kUnpackProgressMessage:
      if (job != nullptr) show_progress(job);
      return 0;
    case kUnpackDoneMessage:
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int unpack_disc_image(const wchar_t* image, wchar_t* game_folder) {
  wchar_t name[kPathUnits];
  image_folder_name(image, name, kPathUnits);
  wchar_t target[kGamePathUnits];
  join_wide(target, kGamePathUnits, g_paths.games_dir, name);
  char source[kUtf8GamePathBytes];
  wide_to_utf8(image, source, sizeof source);
  // A stopped unpack leaves its mark: the folder is offered for unpacking again.
  bool partial = unpack_unfinished(target);
  if (folder_has_game(target) && !partial) {
    copy_wide(game_folder, kGamePathUnits, target);
    return 0;
  }

  char message[640];
  int verdict = check_image_xbe(source, message, sizeof message);
  if (verdict != kXbeSupported) {
    show_wrong_files(verdict, message);
    return 1;
  }
  if (!confirm_unpack(target)) return 1;

  UnpackJob* job = &g_unpack_job;
  memset(job, 0, sizeof *job);
  copy_text(job->source, sizeof job->source, source);
  wide_to_utf8(target, job->target, sizeof job->target);
  if (prepare_target(target, partial) != 0) return 1;
  if (run_unpack(job) != 0 || report_unpack_result(job, target) != 0) return 1;
  copy_wide(game_folder, kGamePathUnits, target);
  return 0;
}
