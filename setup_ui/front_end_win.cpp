// Which of the setup's front ends runs: the window; where it can't open, the console when
// someone would see it, else the message boxes. The answer in the environment means a script
// runs the setup: the console at once.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "setup/pipeline.h"
#include "setup_ui/console_setup.h"
#include "setup_ui/front_end.h"
#include "setup_ui/setup_dialogs.h"
#include "setup_ui/setup_entry.h"
#include "setup_ui/setup_window.h"
#include "setup_ui/setup_window_hooks.h"

void cancel_setup_work(SetupWork* work) {
  work->cancel_flag = 1;
  interrupt_setup();
}

// True when the console front end reaches someone: the process has a console, or its standard
// output goes somewhere (a terminal, a file, a pipe).
static bool setup_has_console() {
  if (GetConsoleWindow() != nullptr) return true;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

// The console's way when no window can be made; where the process has no console to show it
// in (TOLV-PC.exe is a GUI program), Windows' own dialogs ask instead.
static int fall_back(const SetupWindowFailure* failure, SetupRequest* request) {
  fprintf(stderr, "setup: %s (%s): the console's way instead\n", failure->what, failure->error);
  fflush(stderr);
  if (setup_has_console()) return run_console_setup(request);
  // SDL's text can be long and in the system's language: a cut one loses its last character
  // whole, so that it stays UTF-8.
  char cut[300];
  copy_text(cut, sizeof cut, failure->error);
  size_t n = strlen(cut);
  if (n == sizeof cut - 1) {
    while (n > 0 && (static_cast<unsigned char>(cut[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0 && static_cast<unsigned char>(cut[n - 1]) >= 0xC0) --n;
    cut[n] = 0;
  }
  char reason[512];
  format_into(reason, sizeof reason, "%s: %s", failure->why, cut);
  n = strlen(reason);
  while (n > 0 && (reason[n - 1] == '.' || reason[n - 1] == ' ' || reason[n - 1] == '\n'))
    reason[--n] = 0;  // the sentence around it ends it
  return run_dialog_setup(request, reason);
}

int run_setup_window_with(SetupRequest* request, const SetupWindowHooks* hooks) {
  if (getenv("TOLV_SETUP_ANSWER")) return run_console_setup(request);
  int outcome = kSetupDeclined;
  SetupWindowFailure failure = {};
  if (run_opengl_window(request, hooks, &outcome, &failure) == 0) return outcome;
  return fall_back(&failure, request);
}

int run_setup_window(SetupRequest* request) { return run_setup_window_with(request, nullptr); }
