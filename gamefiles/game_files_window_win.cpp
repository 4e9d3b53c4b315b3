/*
 * Loads the release's list once, works out where a folder's record is kept, and hashes the planned
 * files on worker threads while the calling thread pumps the progress window. One CheckRun is
 * shared by the window and the workers, so two runs must not overlap. The workers report through
 * the check's counters, which the window polls on a timer. Whoever brings the count of running
 * workers to zero posts the message that closes the window; that ends the pump, and the threads
 * are then joined.
 */
#include "gamefiles/game_files_window.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/progress_window.h"
#include "common/text.h"
#include "common/wide_text.h"

namespace {

constexpr size_t kHashPiece = 1 << 20;
constexpr UINT_PTR kCheckTimer = 1;
constexpr UINT kCheckTimerMs = 100;

struct CheckRun {
  GameFilesCheck* check;
  char folder[kUtf8GamePathBytes];
  volatile LONG running;  // workers not yet ended
  HWND window;
  HWND label;
  LONG shown;             // the percent on the window
};

// Null until the run is attached to the window, so the window procedure must cope with messages
// that come before that.
CheckRun* attached_run(HWND window) {
  return reinterpret_cast<CheckRun*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

DWORD WINAPI check_worker(void* context) {
  auto* run = static_cast<CheckRun*>(context);
  auto* buffer = static_cast<uint8_t*>(malloc(kHashPiece));
  if (buffer != nullptr) hash_planned_files(run->check, run->folder, buffer, kHashPiece);
  free(buffer);
  // A worker that got no buffer counts down too, or the window would stay open. The decrement
  // returns the new value, so just one thread sees zero and posts.
  if (InterlockedDecrement(&run->running) == 0 && run->window != nullptr)
    PostMessageW(run->window, kCheckProgressMessage, 0, 0);
  return 0;
}

void show_check_progress(CheckRun* run) {
  const GameFilesCheck* check = run->check;
  const uint64_t total = check->bytes_total;
  const uint64_t done = check->bytes_done.load();
  // With 3 of 4 GB done this gives 75; a total of zero would otherwise divide by zero.
  const LONG percent = total == 0 ? 0 : static_cast<LONG>(done * 100 / total);
  if (percent == run->shown || check->cancel.load() != 0) return;
  run->shown = percent;
  set_progress(run->window, static_cast<int>(percent));
  wchar_t text[64];
  format_wide(text, 64, L"Checking the game's files\u2026 %ld%%", static_cast<long>(percent));
  SetWindowTextW(run->label, text);
}

// Cancel, the close box and Alt+F4 stop the workers at their next piece.
bool raise_check_cancel(void* context) {
  // True just for the call that turns 0 into 1; a repeated Cancel changes nothing.
  int expected = 0;
  return static_cast<CheckRun*>(context)->check->cancel.compare_exchange_strong(expected, 1);
}

LRESULT CALLBACK check_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CheckRun* run = attached_run(window);
  if (message == WM_DESTROY) KillTimer(window, kCheckTimer);
  LRESULT result;
  if (progress_stop_message(window, message, wparam,
                            {raise_check_cancel, run, run != nullptr ? run->label : nullptr}, &result))
    return result;
  switch (message) {
    case WM_TIMER:
      if (run != nullptr) show_check_progress(run);
      return 0;
    case kCheckProgressMessage:
      end_progress_window(window, false);
      return 0;
    default:
      return progress_window_proc(window, message, wparam, lparam);
  }
}

int worker_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The workers array in hash_behind_window has kMostHashWorkers slots, so the result must not
  // exceed that.
  return hash_worker_count(static_cast<int>(info.dwNumberOfProcessors));
}

CheckRun g_check_run;

}  // namespace

// The result is kept for the life of the process, failures included, and the list belongs to this
// function: callers must not free it.
const GameFilesList* release_game_files(char* problem, size_t problem_size) {
  static GameFilesList list;
  static int loaded = -2;  // not yet read
  static char why[512];
  if (loaded == -2) {
    wchar_t path[kPathUnits];
    char utf8[kUtf8GamePathBytes];
    // Set first, so a path that does not fit or convert counts as no list: null with an empty
    // problem.
    loaded = 1;
    why[0] = '\0';
    if (join_wide(path, kPathUnits, g_paths.launcher_dir, L"game-files.txt") == 0 &&
        wide_to_utf8(path, utf8, sizeof utf8) == 0) {
      char reason[400];
      loaded = load_game_files_list(utf8, &list, reason, sizeof reason);
      if (loaded < 0) format_into(why, sizeof why, "%s %s", kGameFilesListName, reason);
    }
  }
  copy_text(problem, problem_size, why);
  return loaded == 0 ? &list : nullptr;
}

int remembered_record_path(const wchar_t* game, char* out, size_t size, char* folder_utf8,
                           size_t folder_size) {
  const wchar_t* user = is_portable() ? g_paths.portable_dir : g_paths.games_dir;
  char user_utf8[kUtf8GamePathBytes], name[64], records[kUtf8PathBytes];
  // An empty user folder is refused, as joining to it would not lead to the user's records.
  if (user[0] == 0 || wide_to_utf8(user, user_utf8, sizeof user_utf8) != 0 ||
      wide_to_utf8(game, folder_utf8, static_cast<int>(folder_size)) != 0)
    return -1;
  remembered_record_name(folder_utf8, name, sizeof name);
  join_path(records, sizeof records, user_utf8, "game-checks");
  join_path(out, size, records, name);
  return 0;
}

int save_remembered_record(const GameFilesCheck* check, const wchar_t* game) {
  char path[kUtf8PathBytes], folder[kUtf8GamePathBytes];
  if (remembered_record_path(game, path, sizeof path, folder, sizeof folder) != 0) return -1;
  char records[kUtf8PathBytes];
  copy_text(records, sizeof records, path);
  // Cuts the file name off, leaving the game-checks folder, which must exist before the record is
  // written.
  char* cut = strrchr(records, kPathSeparator);
  if (cut != nullptr) *cut = '\0';
  if (make_dirs(records) != 0) return -1;
  return save_remembered_files(check, path, folder);
}

int hash_behind_window(GameFilesCheck* check, const wchar_t* game) {
  CheckRun* run = &g_check_run;
  memset(static_cast<void*>(run), 0, sizeof *run);
  run->check = check;
  // No percent equals -1, so the first tick draws even 0%.
  run->shown = -1;
  // A folder that does not convert gives the same 1 as a Cancel, with nothing hashed.
  if (wide_to_utf8(game, run->folder, sizeof run->folder) != 0) return 1;
  ProgressWindowSpec spec = {kCheckWindowClass, check_window_proc, run,
                             {{L"Checking the game's files\u2026 (this happens once)", 1}}, 1};
  ProgressWindowParts parts;
  open_progress_window(&spec, &parts);
  // Stored before any thread starts, because the last worker reads it to know where to post.
  run->window = parts.window;
  run->label = parts.rows[0];
  if (run->window != nullptr) SetTimer(run->window, kCheckTimer, kCheckTimerMs, nullptr);
  HANDLE workers[kMostHashWorkers];
  const int wanted = worker_count();
  int started = 0;
  // The full count is set before the first thread starts; counting up instead would let a quick
  // worker reach zero and close the window early. With 4 wanted and 3 started, the loop below
  // takes off the missing one.
  run->running = wanted;
  for (int i = 0; i < wanted; ++i) {
    workers[started] = CreateThread(nullptr, 0, check_worker, run, 0, nullptr);
    // A failed slot is used again by the next try, so the handles stay contiguous for the wait.
    if (workers[started] != nullptr) ++started;
  }
  // Threads that did not start count as ended; with none, this thread hashes.
  for (int i = started; i < wanted; ++i)
    if (InterlockedDecrement(&run->running) == 0 && run->window != nullptr)
      PostMessageW(run->window, kCheckProgressMessage, 0, 0);
  if (started == 0) {
    drop_progress_window(run->window);
    run->window = nullptr;
    auto* buffer = static_cast<uint8_t*>(malloc(kHashPiece));
    if (buffer != nullptr) hash_planned_files(check, run->folder, buffer, kHashPiece);
    free(buffer);
  } else if (run->window != nullptr) {
    pump_progress_window();  // until the last worker's message destroys the window
  }
  // The closing message is posted before its thread has returned, and without a window nothing
  // else waits. Joining here keeps a worker from touching the run when the next call clears it.
  // One such wait takes at most 64 handles.
  WaitForMultipleObjects(static_cast<DWORD>(started), workers, TRUE, INFINITE);
  for (int i = 0; i < started; ++i) CloseHandle(workers[i]);
  return check->cancel.load() != 0 ? 1 : 0;
}
