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
#include "common/progress_window.h"
#include "common/startup.h"
#include "common/text.h"
#include "common/tree.h"
#include "common/wide_text.h"
#include "gamefiles/extract.h"
#include "gamefiles/game_files_window.h"
#include "gamefiles/game_judge.h"
#include "gamefiles/game_source.h"
#include "gamefiles/names.h"

UnpackJob g_unpack_job;

// A stem that Windows would resolve to the games folder itself or above it ("..iso",
// "....iso") is replaced, and one that names a device or an entry of the launcher's own gets
// a leading underscore.
void image_folder_name(const wchar_t* image, wchar_t* name, size_t cap) {
  const wchar_t* start = image;
  for (const wchar_t* p = image; *p; ++p)
    if (*p == L'\\' || *p == L'/') start = p + 1;
  copy_wide(name, cap < kPathUnits ? cap : kPathUnits, start);
  // Both parts of a compressed image (Game.1.cci, Game.2.cci) unpack into one folder, Game.
  char utf8[kUtf8GamePathBytes];
  const ImageName kind =
      wide_to_utf8(name, utf8, sizeof utf8) == 0 ? image_name_kind(utf8) : ImageName::kNone;
  wchar_t* dot = wcsrchr(name, L'.');
  if (dot != nullptr) *dot = 0;
  if (kind == ImageName::kFirstPart || kind == ImageName::kSecondPart) dot[-2] = 0;
  // Trailing dots and spaces vanish from a Win32 path, so "Game. " would name "Game".
  size_t n = wcslen(name);
  while (n > 0 && (name[n - 1] == L'.' || name[n - 1] == L' ')) name[--n] = 0;
  if (n == 0) copy_wide(name, cap, L"Disc image");
  // "Game.unpacking" is the mark an unpack leaves beside "Game": no folder takes that name.
  wchar_t suffix[16];
  utf8_to_wide(kUnpackMarkSuffix, suffix, 16);
  const size_t mark = wcslen(suffix);
  n = wcslen(name);
  if (n >= mark && CompareStringOrdinal(name + n - mark, -1, suffix, -1, TRUE) == CSTR_EQUAL)
    name[n - mark] = L'_';
  // Nor one of the launcher's own entries: "save" would hand the engine its save folder as
  // the game's.
  if (is_windows_device_name(name, wcslen(name), false) || is_launcher_entry_name(name)) {
    wchar_t device[kPathUnits];
    copy_wide(device, kPathUnits, name);
    format_wide(name, cap, L"_%ls", device);
  }
}

namespace {

bool confirm_unpack(const wchar_t* target) {
  wchar_t text[1024];
  format_wide(text, 1024,
              L"TOLV-PC will unpack your disc image once, into:\n\n%ls\n\nIt takes a minute or two "
              L"and needs about as much free space as the image. Go ahead?",
              target);
  return show_message(kInfoStyle | MB_OKCANCEL, text) == IDOK;
}

UnpackJob* attached_job(HWND window) {
  return reinterpret_cast<UnpackJob*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool cancelling(UnpackJob* job) { return InterlockedCompareExchange(&job->cancel, 0, 0) != 0; }

// The size done and, once it can be told, the time left; also at each tick of the window's
// timer, so that an estimate goes when the unpack stands still.
void show_size_and_time(UnpackJob* job) {
  const uint64_t done = static_cast<uint64_t>(InterlockedCompareExchange64(&job->bytes_done, 0, 0));
  const uint64_t total = static_cast<uint64_t>(InterlockedCompareExchange64(&job->bytes_total, 0, 0));
  if (job->size_note == nullptr || total == 0 || cancelling(job)) return;
  const double left =
      time_left_update(&job->time_left, "the unpack", static_cast<double>(GetTickCount64()) / 1000,
                       static_cast<double>(done), static_cast<double>(total));
  char text[128];
  describe_size_and_time(text, sizeof text, done, total, left);
  wchar_t wide[128], shown[128];
  utf8_to_wide(text, wide, 128);
  GetWindowTextW(job->size_note, shown, 128);
  if (wcscmp(shown, wide) != 0) SetWindowTextW(job->size_note, wide);
}

void show_progress(UnpackJob* job) {
  LONG percent = InterlockedCompareExchange(&job->percent, 0, 0);
  set_progress(job->window, static_cast<int>(percent));
  show_size_and_time(job);
  if (cancelling(job)) return;  // the label says so until the window goes
  wchar_t text[64];
  format_wide(text, 64, L"Unpacking the disc image... %ld%%", static_cast<long>(percent));
  SetWindowTextW(job->label, text);
}

constexpr UINT_PTR kTimeLeftTimer = 1;
constexpr UINT kTimeLeftTimerMs = 1000;

// Cancel, the close box and Alt+F4: the extraction stops before its next file or chunk and
// what it wrote is removed, which the window shows until it goes; Cancel can't be pressed twice.
bool raise_unpack_cancel(void* context) {
  auto* job = static_cast<UnpackJob*>(context);
  if (InterlockedExchange(&job->cancel, 1) != 0) return false;
  if (job->size_note != nullptr) SetWindowTextW(job->size_note, L"");
  return true;
}


// Windows fetches an image stored online only at the extraction's first read, which for a
// disc image is gigabytes before any progress: the label says so until the first report.
void say_if_downloading(const UnpackJob* job) {
  wchar_t image[kWidePathUnits];
  if (job->label != nullptr && widen_path(job->source, image, kWidePathUnits) == 0 &&
      file_is_online_only(image))
    SetWindowTextW(job->label, L"Windows is downloading the disc image to this PC first...");
}

// Extracts behind the window; the result is in the job once this returns. -1 when the worker
// could not be started (already reported).
int run_unpack(UnpackJob* job) {
  create_unpack_window(job);
  say_if_downloading(job);
  HANDLE worker = CreateThread(nullptr, 0, unpack_worker, job, 0, nullptr);
  if (worker == nullptr) {
    drop_progress_window(job->window);  // its pump never ran
    job->window = nullptr;
    show_message(kErrorStyle, L"Could not start unpacking the disc image.");
    return -1;
  }
  if (job->window != nullptr) pump_progress_window();  // until its end posts the quit
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return 0;
}

// A failed unpack's window stays, in its error state, while the message says why.
void drop_failed_window(UnpackJob* job) {
  if (job->window != nullptr && IsWindow(job->window)) drop_progress_window(job->window);
  job->window = nullptr;
}

void show_unpack_error(const wchar_t* reason) {
  wchar_t text[1024];
  format_wide(text, 1024, L"The disc image could not be unpacked:\n\n%ls", reason);
  show_message(kErrorStyle, text);
}

// Deletes the mark beside target (waiting out a scanner): 0, or Windows' error.
unsigned long delete_unfinished_mark(const wchar_t* target) {
  wchar_t mark[kUnpackMarkUnits];
  wchar_t long_form[kLongGamePathUnits];
  if (unpack_mark_path(target, mark, kUnpackMarkUnits) != 0) return 0;
  const unsigned long error = delete_file_retrying(long_game_path(mark, long_form));
  return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

// Takes away what a stopped unpack wrote: the folder, then its mark. Only a folder that
// carries the mark is removed, so nothing the user had there before is ever touched; a folder
// that could not be removed whole keeps its mark, and the next unpack replaces it.
void remove_stopped_unpack(const wchar_t* target) {
  if (!unpack_unfinished(target) || remove_wide_tree(target) != 0) return;
  delete_unfinished_mark(target);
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
  const unsigned long error = delete_unfinished_mark(target);
  if (error == 0) return true;
  wchar_t mark[kUnpackMarkUnits];
  unpack_mark_path(target, mark, kUnpackMarkUnits);
  char reason[560];
  describe_system_error(reason, sizeof reason, error);
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"The disc image was unpacked, but its mark %ls could not be removed: %hs.\n\n"
              L"TOLV-PC will unpack the disc image again at the next start.",
              mark, reason);
  show_message(kErrorStyle, text);
  return false;
}

int report_unpack_result(UnpackJob* job, const wchar_t* target) {
  if (job->result != 0) {
    // The worker has taken away what it wrote, its mark last (remove_stopped_unpack).
    if (cancelling(job)) return 1;
    wchar_t error[512];
    utf8_to_wide(job->error_text, error, 512);
    show_unpack_error(error);
    return 1;
  }
  if (folder_has_game(target)) return clear_unfinished_mark(target) ? 0 : 1;
  remove_stopped_unpack(target);
  show_message(kErrorStyle,
               L"The disc image does not look like Neon Tide Runner (no default.xbe and Media "
               L"after unpacking).");
  return 1;
}

bool path_exists(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  return GetFileAttributesW(long_game_path(path, long_form)) != INVALID_FILE_ATTRIBUTES;
}

enum class Target { kUnpacked, kStopped, kFree, kTooLong, kTaken };
constexpr int kNameTries = 99;

// Where the image unpacks: the first of name, "name (2)" ... "name (99)" in the games folder
// that holds its earlier unpack (finished: used at once; stopped, with its mark: replaced) or
// is free. A folder or file of that name that an unpack did not leave is never written into.
Target find_unpack_target(const wchar_t* name, wchar_t* target) {
  for (int n = 1; n <= kNameTries; ++n) {
    wchar_t candidate[kGamePathUnits];
    format_wide(candidate, kGamePathUnits, n == 1 ? L"%ls" : L"%ls (%d)", name, n);
    if (join_wide(target, kGamePathUnits, g_paths.games_dir, candidate) != 0) return Target::kTooLong;
    if (unpack_unfinished(target)) return Target::kStopped;
    if (folder_has_game(target)) return Target::kUnpacked;
    if (!path_exists(target)) return Target::kFree;
  }
  return Target::kTaken;
}

}  // namespace

void create_unpack_window(UnpackJob* job) {
  ProgressWindowSpec spec = {kUnpackWindowClass, unpack_window_proc, job,
                             {{L"Unpacking the disc image... (this happens once)", 1}}, 1, true};
  ProgressWindowParts parts;
  open_progress_window(&spec, &parts);
  job->window = parts.window;
  job->label = parts.rows[0];
  job->progress_bar = parts.bar;
  job->size_note = parts.note;
  if (job->window != nullptr) SetTimer(job->window, kTimeLeftTimer, kTimeLeftTimerMs, nullptr);
}

DWORD WINAPI unpack_worker(void* context) {
  auto* job = static_cast<UnpackJob*>(context);
  job->result = extract_image_stoppable(job->source, job->target, unpack_progress, job,
                                        job->watch, &job->cancel, job->error_text,
                                        sizeof job->error_text);
  // A stopped unpack leaves nothing behind. Removing gigabytes takes a while: the window
  // stays up meanwhile ("Cancelling…" after a cancel).
  wchar_t target[kGamePathUnits];
  if (job->result != 0 && utf8_to_wide(job->target, target, kGamePathUnits) == 0)
    remove_stopped_unpack(target);
  if (job->window != nullptr) PostMessageW(job->window, kUnpackDoneMessage, job->result != 0, 0);
  return 0;
}

int unpack_progress(void* context, uint64_t bytes_done, uint64_t bytes_total) {
  auto* job = static_cast<UnpackJob*>(context);
  uint64_t percent = bytes_total == 0 ? 0 : bytes_done * 100 / bytes_total;
  InterlockedExchange(&job->percent, static_cast<LONG>(percent));
  InterlockedExchange64(&job->bytes_total, static_cast<LONG64>(bytes_total));
  InterlockedExchange64(&job->bytes_done, static_cast<LONG64>(bytes_done));
  if (job->window != nullptr) PostMessageW(job->window, kUnpackProgressMessage, 0, 0);
  return cancelling(job) ? 1 : 0;
}

// The window never closes at the user's hand: the close box and Alt+F4 ask to stop, like
// Cancel, and the window goes when the worker reports the end.
LRESULT CALLBACK unpack_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  UnpackJob* job = attached_job(window);
  if (message == WM_DESTROY) KillTimer(window, kTimeLeftTimer);
  LRESULT result;
  if (progress_stop_message(window, message, wparam,
                            {raise_unpack_cancel, job, job != nullptr ? job->label : nullptr,
                             kStopUnpackingQuestion},
                            &result))
    return result;
  switch (message) {
    case kUnpackProgressMessage:
      if (job != nullptr) show_progress(job);
      return 0;
    case WM_TIMER:
      if (job != nullptr && wparam == kTimeLeftTimer) show_size_and_time(job);
      return 0;
    case kUnpackDoneMessage:
      // A cancelled unpack ends as asked; only a failure shows the error state.
      end_progress_window(window, wparam != 0 && (job == nullptr || !cancelling(job)));
      return 0;
    default:
      return progress_window_proc(window, message, wparam, lparam);
  }
}

int unpack_disc_image(const wchar_t* image, wchar_t* game_folder) {
  wchar_t name[kPathUnits];
  image_folder_name(image, name, kPathUnits);
  wchar_t target[kGamePathUnits];
  // A stopped unpack leaves its mark: the folder is offered for unpacking again.
  const Target found = find_unpack_target(name, target);
  if (found == Target::kUnpacked) {
    copy_wide(game_folder, kGamePathUnits, target);
    return 0;
  }
  if (found == Target::kTooLong || found == Target::kTaken) {
    show_unpack_error(found == Target::kTooLong
                          ? L"That folder's path is too long."
                          : L"Every folder name for this disc image is taken already.");
    return 1;
  }
  char source[kUtf8GamePathBytes];
  wide_to_utf8(image, source, sizeof source);

  char message[kMessageBytes];
  if (judge_disc_image(source, message, sizeof message) != kXbeSupported) {
    wchar_t text[kMessageBytes];
    utf8_to_wide(message, text, kMessageBytes);
    show_message(kWarningStyle, text);
    return 1;
  }
  if (!confirm_unpack(target)) return 1;

  UnpackJob* job = &g_unpack_job;
  memset(job, 0, sizeof *job);
  copy_text(job->source, sizeof job->source, source);
  wide_to_utf8(target, job->target, sizeof job->target);
  // In portable mode the games folder is made by the first unpack; one that ends with
  // nothing in it goes again.
  const bool games_made = !path_exists(g_paths.games_dir);
  // With the release's list, each listed file is checked from the bytes written, and what was
  // found good is remembered for the new folder: its first start reads nothing again.
  static GameFilesCheck check;
  static UnpackCheck unpack;
  const GameFilesList* list = release_game_files(nullptr, 0);
  const bool checking = list != nullptr && init_game_files_check(&check, list) == 0;
  if (checking) {
    init_unpack_check(&unpack, &check, job->target);
    job->watch = &unpack.watch;
  }
  int code = 0;
  const bool failed = prepare_target(target, found == Target::kStopped) != 0 ||
                      run_unpack(job) != 0 || report_unpack_result(job, target) != 0;
  drop_failed_window(job);
  if (failed) {
    if (games_made) RemoveDirectoryW(g_paths.games_dir);
    code = 1;
  } else {
    if (checking) save_remembered_record(&check, target);
    copy_wide(game_folder, kGamePathUnits, target);
  }
  if (checking) free_game_files_check(&check);
  return code;
}
