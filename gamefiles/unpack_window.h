#pragma once
// The unpack window's moving parts (Windows only): the job shared by the flow, the worker
// thread and the window, and the functions that run on each side. unpack_disc_image
// (unpack.h) is the one entry the launcher calls; the rest is here for tests.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

// One unpack at a time: a single job with static storage, zeroed when an unpack starts and
// left as it ended afterwards. percent and cancel cross threads by Interlocked exchange only.
struct UnpackJob {
  char source[1040];       // image path, UTF-8
  char target[1040];       // target folder, UTF-8
  char error_text[512];    // message of a failed extraction
  volatile LONG percent;   // 0 to 100, written by the worker
  volatile LONG cancel;    // 1 once the user asked to stop, written by the window
  int result;              // extract_image's result, read after the worker ended
  HWND window;             // null when the window could not be created
  HWND progress_bar;
  HWND label;
};

extern UnpackJob g_unpack_job;

constexpr UINT kUnpackProgressMessage = WM_APP;  // the percent changed
constexpr UINT kUnpackDoneMessage = WM_APP + 1;  // the extraction is over
constexpr int kUnpackCancelId = 2;
constexpr wchar_t kUnpackWindowClass[] = L"TOLVUnpack";

// Registers the class and creates the window with its label, bar and Cancel button, attached
// to job (job->window stays null when creation fails).
void create_unpack_window(UnpackJob* job);

// The worker thread: extracts job->source into job->target, then tells the window.
DWORD WINAPI unpack_worker(void* job);

// ExtractProgressFn: stores the percent, wakes the window, and answers the cancel flag.
int unpack_progress(void* job, uint64_t bytes_done, uint64_t bytes_total);

LRESULT CALLBACK unpack_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
#endif
