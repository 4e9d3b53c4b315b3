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

// A screen reader runs, or high contrast is on: the player needs what the system's own
// controls give (texts read aloud, the system's colours), which the drawn window lacks.
static bool assistive_display(const SetupWindowHooks* hooks) {
  if (hooks != nullptr && hooks->assistive_display != nullptr)
    return hooks->assistive_display(hooks->context);
  BOOL reader = FALSE;
  if (SystemParametersInfoW(SPI_GETSCREENREADER, 0, &reader, 0) && reader) return true;
  HIGHCONTRASTW contrast = {};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// SDL's text, cut to fit; a cut one loses its last character whole, so that it stays UTF-8.
static void window_failure_reason(const SetupWindowFailure* failure, char* reason, size_t size) {
  char cut[300];
  copy_text(cut, sizeof cut, failure->error);
  size_t n = strlen(cut);
  if (n == sizeof cut - 1) {
    while (n > 0 && (static_cast<unsigned char>(cut[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0 && static_cast<unsigned char>(cut[n - 1]) >= 0xC0) --n;
    cut[n] = 0;
  }
  format_into(reason, size, "%s: %s", failure->why, cut);
  n = strlen(reason);
  while (n > 0 && (reason[n - 1] == '.' || reason[n - 1] == ' ' || reason[n - 1] == '\n'))
    reason[--n] = 0;  // the sentence around it ends it
}

int run_setup_window_with(SetupRequest* request, const SetupWindowHooks* hooks) {
  const bool answer_given = getenv("TOLV_SETUP_ANSWER") != nullptr;
  const bool assistive = !answer_given && assistive_display(hooks);
  switch (pick_setup_front_end(answer_given, assistive, false, false)) {
    case SetupFrontEnd::console: return run_console_setup(request);
    case SetupFrontEnd::dialogs:
      // The progress window's first line puts this in brackets after "couldn't open".
      return run_dialog_setup(request, "it gives way to the system's own windows while a screen "
                                       "reader or high contrast is on");
    case SetupFrontEnd::window: break;
  }
  int outcome = kSetupDeclined;
  SetupWindowFailure failure = {};
  if (run_opengl_window(request, hooks, &outcome, &failure) == 0) return outcome;
  // The console's way when no window can be made; where the process has no console to show
  // it in (TOLV-PC.exe is a GUI program), Windows' own dialogs ask instead.
  fprintf(stderr, "setup: %s (%s): the console's way instead\n", failure.what, failure.error);
  fflush(stderr);
  if (pick_setup_front_end(false, false, true, setup_has_console()) == SetupFrontEnd::console)
    return run_console_setup(request);
  char reason[512];
  window_failure_reason(&failure, reason, sizeof reason);
  return run_dialog_setup(request, reason);
}

int run_setup_window(SetupRequest* request) { return run_setup_window_with(request, nullptr); }
