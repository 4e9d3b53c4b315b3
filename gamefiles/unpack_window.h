#pragma once
// Unpacking a disc image once into a folder of its own under the games folder, behind a
// small progress window (Windows only). unpack_disc_image is the one entry the launcher
// calls; the job and the functions that run on each side are here for tests.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "common/limits.h"
#include "common/progress_window.h"
#include "common/time_left.h"
#include "gamefiles/extract.h"

// Judges, confirms and unpacks the image; 0 with the folder that now holds the game's files
// in game_folder (520 units), or 1 after telling the user why it stopped (or a decline). An
// unpack that is cancelled or fails leaves nothing behind.
int unpack_disc_image(const wchar_t* image, wchar_t* game_folder);

// One unpack at a time: a single job with static storage, zeroed when an unpack starts and
// left as it ended afterwards. percent and cancel cross threads by Interlocked exchange only.
struct UnpackJob {
  char source[kUtf8GamePathBytes];  // image path, UTF-8
  char target[kUtf8GamePathBytes];  // target folder, UTF-8
  char error_text[512];    // message of a failed extraction
  volatile LONG percent;   // 0 to 100, written by the worker
  volatile LONG cancel;    // 1 once the user asked to stop, written by the window
  int result;              // extract_image's result, read after the worker ended
  HWND window;             // null when the window could not be created
  HWND progress_bar;
  HWND label;
  const ExtractWatch* watch;  // the listed files' check of what is written; may be null
  volatile LONG64 bytes_done;   // the last report's, written by the worker
  volatile LONG64 bytes_total;
  HWND size_note;               // the size done and the time left, beside Cancel
  TimeLeft time_left;           // the window's, from the reports it has seen
};

extern UnpackJob g_unpack_job;

constexpr UINT kUnpackProgressMessage = WM_APP;  // the percent changed
constexpr UINT kUnpackDoneMessage = WM_APP + 1;  // the extraction is over; wParam 1: it failed
constexpr int kUnpackCancelId = kProgressCancelId;  // the shared progress window's button
constexpr wchar_t kUnpackWindowClass[] = L"TOLVUnpack";
// Asked before a stop throws away more than a few seconds of unpacking.
constexpr wchar_t kStopUnpackingQuestion[] =
    L"Stop unpacking? The files unpacked so far will be thrown away.";

// The folder name for an image (cap units): its file name without the last extension, made
// such that it can never place the unpacked files outside the games folder or on a device.
void image_folder_name(const wchar_t* image, wchar_t* name, size_t cap);

// Registers the class and creates the window with its label, bar and Cancel button, attached
// to job (job->window stays null when creation fails).
void create_unpack_window(UnpackJob* job);

// The worker thread: extracts job->source into job->target, then tells the window.
DWORD WINAPI unpack_worker(void* job);

// ExtractProgressFn: stores the percent, wakes the window, and answers the cancel flag.
int unpack_progress(void* job, uint64_t bytes_done, uint64_t bytes_total);

LRESULT CALLBACK unpack_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
#endif
